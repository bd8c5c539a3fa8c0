# map and grep with a block or an expression; the brace after them is a
# block or an anonymous hash by what it holds.
zest -e 'print join(",", map { $_ * 2 } 1, 2, 3), "\n"; print join(",", grep { $_ > 1 } 1, 2, 3), "\n"; print join(",", map { ($_, $_) } 1 .. 3), "\n"'
zest -e 'my @a = map $_ + 1, 1, 2; print "@a\n"; print scalar(grep { $_ } 0, 1, 2), " ", scalar(map { ($_, $_) } 1 .. 3), "\n"; my @e = grep { 1 } (); print scalar(@e), "\n"'
zest -e 'my %h = map { $_ => 1 } qw(a b); print join(",", sort keys %h), "\n"; my @x = map +{ n => $_ }, 1, 2; print $x[1]{n}, "\n"; my @y = map {; "k$_" => 1 } 1; print "@y\n"; my @z = map { +{ "k$_" => 1 } } 1; print ref($z[0]), "\n"; print join(",", map({ $_ * 3 } 1, 2)), "\n";'
zest -e 'my @a = (1, 2, 3); $_ *= 10 for grep { $_ > 1 } @a; print "@a\n"; my @s = sort { $b <=> $a } map { $_ * 2 } @a; print "@s\n"; print join(" ", reverse sort(3, 1, 2)), "\n"; print join(" ", sort { $a <=> $b } (10, 9, 100)), "\n"'
zest -e 'my @x = (2, 3, 1); print join(",", sort({ $b <=> $a } @x)), " ", join(",", reverse sort { $a <=> $b } @x), " ", join(",", sort(@x)), "\n"'
