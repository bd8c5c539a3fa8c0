# String building: appending, repetition, comparison.
my $text = "";
my $matches = 0;
for (my $i = 0; $i < 300000; $i++) {
    $text .= "item" . $i . ",";
    $matches++ if "k$i" lt "k5";
}
my $line = "-" x 80;
print length($text), " ", $matches, " ", length($line), "\n";
