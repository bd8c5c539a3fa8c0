# References to whole variables and subs; &name as a call, a reference,
# or the operand of defined and exists; exists and delete on elements.
zest -e 'my @a; my %h; my $s; print ref(\@a), " ", ref(\%h), " ", ref(\$s), " ", ref(\my @x), " ", ref([]), "\n"; sub f { 1 } my $c = \&f; print ref($c), " ", $c->(), &$c, &{$c}(), "\n"'
zest -e 'sub f { 1 } print defined &f ? "d" : "u", defined &g ? "d" : "u", exists &f ? "e" : "n", exists &g ? "e" : "n", "\n"; sub outer { &inner } sub inner { "inner:@_" } print outer(1, 2), "\n"'
zest -e 'my %h = (a => 1, b => 2); my @a = (1); print exists $h{a} ? "y" : "n", exists $h{c} ? "y" : "n", exists $a[0] ? "y" : "n", exists $a[3] ? "y" : "n", "\n"; print delete $h{a}, " ", join(",", keys %h), "\n"; my %n = (x => { y => 1 }); delete $n{x}{y}; print scalar(keys %{$n{x}}), "\n"'
