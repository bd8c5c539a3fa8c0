# Integer arithmetic in a counting loop.
my $sum = 0;
for (my $i = 0; $i < 3000000; $i++) {
    $sum += ($i * 3 + 7) % 11 - ($i >> 2);
}
print "$sum\n";
