# Anonymous subs, the closures they make and calls through code references.
zest -e 'sub counter { my $n = shift; return sub { return $n++ } } my $c = counter(5); my $d = counter(10); print $c->(), " ", $c->(), " ", $d->(), " ", $c->(), "\n"'
zest -e 'my @s; for my $i (1..3) { push @s, sub { "i=$i" } } for my $s (@s) { print $s->(), "\n" }'
zest -e 'my @s; for (1..3) { my $x = $_ * 10; push @s, sub { $x++ } } for my $s (@s) { print $s->(), " ", $s->(), "\n" }'
zest -e 'my $f; $f = sub { my $n = shift; $n <= 1 ? 1 : $n * $f->($n - 1) }; print $f->(5), " ", &$f(4), " ", &{$f}(3), "\n"; undef $f'
zest -e 'my $add = sub { my $x = shift; sub { my $y = shift; sub { $x + $y + shift } } }; print $add->(1)->(2)->(3), "\n"'
zest -e 'my $x = 1; my $g = sub { $x }; $x = 5; print $g->(), " ", ref($g), "\n"'
