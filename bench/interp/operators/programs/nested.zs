# Nested data: a list of records, summed by field.
my @records;
for (my $i = 0; $i < 100000; $i++) {
    push @records, { id => $i, tags => [$i % 3, $i % 5], score => $i * 2 };
}
my $total = 0;
foreach my $r (@records) {
    $total += $r->{score} + $r->{tags}[1];
}
print "$total\n";
