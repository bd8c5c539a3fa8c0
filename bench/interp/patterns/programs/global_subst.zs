# Global substitutions over a large text: a literal, and words with captures.
my $text = "";
for my $i (1 .. 100000) { $text .= "alpha beta gamma $i\n" }
my $n = ($text =~ s/beta/BETA/g);
my $m = ($text =~ s/(\d+)/<$1>/g);
print "$n $m ", length($text), "\n";
