# A short tour of what the interpreter runs: subs and recursion, hashes,
# sorting with a comparison sub, loops with labels, formatted output and
# binary records.
sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) }

my %lengths;
for my $word (qw(stack machine lexer grammar closure pattern stream format)) {
    $lengths{$word} = length $word;
}
sub by_length_then_name { $lengths{$a} <=> $lengths{$b} or $a cmp $b }

printf "fib(%d) = %d\n", 20, fib(20);
for my $word (sort by_length_then_name keys %lengths) {
    printf "%-8s %2d\n", $word, $lengths{$word};
}
my $record = pack("n N a4", 7, 65537, "zest");
printf "record of %d bytes: %s\n", length $record, join(" ", unpack("n N a4", $record));
OUTER: for my $i (1 .. 5) {
    for my $j (1 .. 5) {
        next OUTER if $j > $i;
        print $i * $j, $j == $i ? "\n" : " ";
    }
}
