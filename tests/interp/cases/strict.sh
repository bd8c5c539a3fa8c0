# Strictures: undeclared package variables are compile errors under strict
# vars (our declares them, in its package); symbolic references die at run
# time under strict refs; use 5.012 turns them on, use 5.010 does not.
zest -e 'use strict; our $x = 1; my $y = 2; $main::z = 3; our @a = (4, 5); print "$x$y$main::z @a\n"; { no strict "vars"; $w = 6; print "$w\n" } package Foo; our $x = 7; package main; print "$x $Foo::x\n"'
zest -e 'no strict; my $n = "v"; $$n = 5; print "$v\n"; use 5.010; $q = 1; print "$q\n"'
zest -e 'use strict; my $r = eval q{$u = 1; 2}; print defined $r ? "defined\n" : "undef\n"; print $@'
zest -e 'use strict; my $r = "x"; my $v = eval { $$r }; print "died: $@" unless defined $v; my $c = "f"; eval { &$c }; print $@'
zest -e 'use 5.012; $q = 1; $p = 2;'
