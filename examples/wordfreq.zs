# Counts the words of the files named on the command line (or of standard
# input) and prints the ten most frequent, with their counts.
my %count;
while (my $line = <>) {
    $count{lc $1}++ while $line =~ /(\w+)/g;
}
my @words = sort { $count{$b} <=> $count{$a} || $a cmp $b } keys %count;
splice(@words, 10) if @words > 10;
printf "%7d %s\n", $count{$_}, $_ for @words;
