# Splits large comma-separated lines and white-space separated ones.
my $line = "";
for my $i (1 .. 2000) { $line .= "field$i," }
my $fields = 0;
my $words = 0;
my $spaced = $line;
$spaced =~ s/,/  /g;
for my $round (1 .. 50) {
    my @f = split /,/, $line;
    $fields += @f;
    my @w = split " ", $spaced;
    $words += @w;
}
print "$fields $words\n";
