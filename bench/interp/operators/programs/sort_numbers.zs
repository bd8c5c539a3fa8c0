# Sorting a million numbers with a numeric comparison.
my @n;
my $x = 1;
for (my $i = 0; $i < 1000000; $i++) {
    $x = ($x * 1103 + 12345) % 1000003;
    push @n, $x;
}
my @sorted = sort { $a <=> $b } @n;
print "$sorted[0] $sorted[500000] $sorted[-1]\n";
