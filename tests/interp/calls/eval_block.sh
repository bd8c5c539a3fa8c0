# eval BLOCK: the caught error in $@ (text and objects), the value of the
# block in each want, $@ cleared on success, nesting, and `local` undone.
zest -e 'eval { die "x\n" }; print "after $@"'
zest -e 'eval { die "no newline" }; print $@'
zest -e 'my $r = eval { 5 }; my @a = eval { (1, 2, 3) }; print "$r ", join(" ", @a), " [", $@, "]\n"'
zest -e 'eval { die { code => 42 } }; print "code=$@->{code} ", ref($@), "\n"'
zest -e 'eval { die "a\n" }; eval { 1 }; print "cleared [", $@, "]\n"'
zest -e 'eval { eval { die "inner\n" }; print "caught $@"; die "outer\n" }; print "got $@"'
zest -e 'our $g = 1; eval { local $g = 2; die "boom\n" }; print "g=$g $@"'
zest -e 'sub f { die "in f\n" } for my $i (1..3) { eval { f() }; print "$i: $@" } print "done\n"'
zest -e 'eval { for (1..3) { die "in loop $_\n" if $_ == 2 } }; print $@'
zest -e 'my $x = eval { return 7; 8 }; sub g { my $v = eval { return 3 }; return $v + 1 } print "$x ", g(), "\n"'
zest -e 'my $u = eval { die "z\n" }; print defined $u ? "defined\n" : "undef\n"'
