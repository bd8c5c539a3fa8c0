# keys, values and each take the container itself; on an array they give
# indexes and elements; on a scalar they are refused at compile time.
zest -e '$, = " "; my %h = (a => 1, b => 2); print sort(keys %h), "\n"; print sort(values %h), "\n"; my $n = keys %h; print $n, "\n"'
zest -e '$, = " "; my @a = (5, 6, 7); print keys @a, "\n"; print values @a, "\n"'
zest -e 'our %g = (x => 1); while (my ($k, $v) = each %g) { print $k, "=", $v, "\n" }'
zest -e 'my $x; my @k = keys $x' 2>&1 | head -1 | cut -d' ' -f1-7
zest -e 'my $x; my @k = keys $x' 2>/dev/null; echo "status $?"
