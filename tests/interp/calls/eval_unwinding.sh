# Errors crossing run levels and frames: a sort comparison and a tie method
# that die inside eval, evals that recurse through subs, a __DIE__ hook that
# throws its own error, `last` and `return` leaving an eval, BEGIN dying
# inside an eval string, subs and closures made by an eval string, and many
# evals in a row.
zest -e 'my @s = eval { sort { die "in sort\n" } 3, 2, 1 }; print "caught: $@"'
zest -e 'package T; sub TIESCALAR { bless {}, shift } sub FETCH { die "fetch died\n" } package main; tie my $v, "T"; my $r = eval { $v + 1 }; print defined $r ? "value" : "undef", " $@"'
zest -e 'eval q{sub later { return "later ran" }}; print later(), "\n"; my $mk = eval q{ my $x = 10; sub { $x++ } }; print $mk->(), $mk->(), "\n"'
zest -e 'my $f; $f = sub { my $d = shift; return $d if $d > 50; eval q{$f->($d + 1)} }; print $f->(0), "\n"'
zest -e '$SIG{__DIE__} = sub { die "rewritten: $_[0]" }; eval { die "orig\n" }; print $@'
zest -e 'my $c = 0; for my $i (1..20000) { eval { die "x\n" if $i % 2; $c++ } } print "c=$c\n"'
zest -e 'sub s1 { my $v = eval q{ return 5; 6 }; return $v * 2 } print s1(), "\n"'
zest -e 'for my $i (1..3) { eval { last if $i == 2; print "i=$i\n" } } print "after loop\n"'
zest -e 'my $r = eval q{ BEGIN { die "begin died\n" } 1 }; print defined $r ? "value\n" : "undef\n"'
zest -e 'my $x = eval { eval q{ die "deep\n" }; "inner: $@" }; print $x'
