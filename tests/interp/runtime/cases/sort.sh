# sort: the built-in string order, comparison subs by name (equal elements
# keep their order) and blocks, scalar context, a missing comparison sub,
# sorting an array into itself.
zest -e '$, = " "; my @y = sort 3, 10, 2; print @y, "\n"'
zest -e '$, = " "; sub by_number { $a <=> $b } my @y = sort by_number 3, 10, 2, 1.5; print @y, "\n"'
zest -e '$, = " "; sub by_tens { int($a / 10) <=> int($b / 10) } my @y = sort by_tens 12, 21, 10, 22, 11; print @y, "\n"'
zest -e 'my $x = sort 1, 2; print defined($x) ? "defined\n" : "undef\n"'
zest -e 'my @y = sort nosuch 1, 2' 2>&1
echo "status $?"
zest -e '$, = " "; my @y = sort { $b <=> $a } 3, 10, 2; print @y, "\n"'
zest -e '$, = " "; my %h = (a => 3, b => 1, c => 2); my @k = sort { $h{$a} <=> $h{$b} } keys %h; print @k, "\n"'
zest -e '$, = " "; my @y = (3, 1, 2); @y = sort @y; print @y, "\n"; @y = reverse @y; print @y, "\n"'
zest -e '$, = " "; my @y = sort { my $x = $a; $x <=> $b } 3, 10, 2; print @y, "\n"'
zest -e '$, = " "; my @y = sort { $a <=> $b } 4294967295, 1, 3000000000, -2; print @y, "\n"'
# The built-in orders over cached keys: integers, numbers, byte and UTF-8
# strings, descending with ties in input order, and a mixed-encoding list.
zest -e 'my @r = (["b",2],["a",1],["c",2],["d",1]); my %k = map { $_->[0] => $_->[1] } @r; my @by = map { $_->[0] } @r; print join(",", sort { $k{$b} <=> $k{$a} } @by), "\n"'
zest -e 'print join(",", sort { $b <=> $a } (2, "2.0", 10, 1.5, 2)), " ", join(",", sort { $a <=> $b } (1e10, -3, 7)), "\n"'
zest -e 'print join(",", map { ord } sort ("\x{263A}", "\x{100}", "\x{41}\x{300}")), " ", join(",", map { ord } sort ("b", "\x{263A}", "a")), "\n"'
