# Lexical warnings reach run time through ${^WARNING_BITS}: fatal ones die
# like die (and an eval catches them), `no warnings` in a block silences
# them there only, and -w is $^W.
zest -e 'use warnings FATAL => "all"; my $x; my $y = eval { $x + 1 }; print $@ ? "fatal caught\n" : "not fatal\n"'
zest -e 'use warnings; my $x; { no warnings; my $z = $x + 1; } print "quiet\n"'
zest -e 'BEGIN { print defined ${^WARNING_BITS} ? "bits\n" : "standard\n" } use warnings; BEGIN { print length(${^WARNING_BITS}) >= 17 ? "all on\n" : "short\n" }'
zest -w -e 'print "w=" . $^W . "\n"'
