# Array and hash work: push, shift, counting words.
my @queue;
my %count;
for (my $i = 0; $i < 200000; $i++) {
    push @queue, $i;
    my $word = "w" . ($i % 1000);
    $count{$word}++;
    shift @queue if @queue > 100;
}
my $keys = keys %count;
print scalar(@queue), " ", $keys, " ", $count{"w7"}, "\n";
