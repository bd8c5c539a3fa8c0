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
