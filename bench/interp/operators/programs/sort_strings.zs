# Sorting 200,000 strings in string order.
my @w;
my $x = 7;
for (my $i = 0; $i < 200000; $i++) {
    $x = ($x * 1103 + 12345) % 1000003;
    push @w, "key" . $x . "z";
}
my @sorted = sort @w;
print "$sorted[0] $sorted[100000] $sorted[-1]\n";
