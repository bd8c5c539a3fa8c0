# Special variables acting on the interpreter: $| $\ $, $/ $! $$ $^W and
# ${^WARNING_BITS}.
zest -e '$| = 1; print "af=" . $| . "\n"; $| = 0; print "af=" . $| . "\n"'
zest -e '$\ = "!\n"; print "a"; print "b"; $\ = undef; print "c\n"'
zest -e '$, = "-"; print "a", "b", "c"; $, = undef; print "\n"'
zest -e '$! = 2; my $n = $! + 0; my $s = "$!"; print "$n $s\n"; $! = 0; print "[" . $! . "]\n"'
zest -e 'my $p = $$; $$ = 5; print $$ == $p ? "same\n" : "diff\n"'
printf 'a\nb\nc\n' | zest -e 'my $l = <STDIN>; print "[$l]"; { local $/; $l = <STDIN>; print "[$l]\n" } print $/ eq "\n" ? "restored\n" : "lost\n"'
printf 'axbxc' | zest -e '$/ = "x"; while (my $l = <STDIN>) { print "<$l>" } print "\n"'
zest -e '$^W = 1; print "w=" . $^W . "\n"; print defined(${^WARNING_BITS}) ? "bits\n" : "standard\n"'
zest -e 'eval { $/ = [] }; print $@'
