# Counts a literal word in a large text, and the lines holding another.
my $text = "";
for my $i (1 .. 200000) {
    $text .= "line $i of the text holds some words" . ($i % 97 == 0 ? " and a needle" : "") . "\n";
}
my $count = 0;
$count++ while $text =~ /needle/g;
my $lines = 0;
for my $i (1 .. 3) { $lines++ if $text =~ /haystack/ }
print "$count $lines\n";
