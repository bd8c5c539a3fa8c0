# eval STRING: the caller's lexicals (also at a deeper recursion level),
# the value in each want, compile errors in $@ with undef or an empty list.
zest -e 'sub three { (4, 5, 6) } my $y = 10; my $r = eval "\$y * 2"; my @l = eval "three()"; print "$r ", join(" ", @l), "\n"'
zest -e 'sub h { my $z = shift; eval q{$z + 1} } print h(41), "\n"'
zest -e 'sub d { my $n = shift; return $n ? d($n - 1) . eval(q{$n}) : "" } print d(3), "\n"'
zest -e 'my $r = eval "1+"; print defined $r ? "defined" : "undef", " ", $@ ? "error\n" : "none\n"'
zest -e 'my @l = eval "1+"; print scalar(@l), "\n"'
zest -e 'eval q{die "from string\n"}; print $@'
zest -e 'my $r = eval ""; print defined $r ? "defined\n" : "undef\n"'
