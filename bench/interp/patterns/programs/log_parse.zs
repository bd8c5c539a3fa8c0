# Parses 100k log lines with captures and tallies status codes and bytes.
my @methods = ("GET", "POST", "PUT");
my %status;
my $bytes = 0;
for my $i (1 .. 100000) {
    my $line = "10.0." . ($i % 256) . "." . ($i % 13) . " - - [17/Dec/2026:04:" . ($i % 60) . ":00] \""
        . $methods[$i % 3] . " /path/" . ($i % 1000) . " HTTP/1.1\" " . (200 + ($i % 5) * 100) . " " . ($i * 7 % 5000);
    if ($line =~ /^(\S+) \S+ \S+ \[([^\]]+)\] "(\w+) (\S+) [^"]*" (\d{3}) (\d+)$/) {
        $status{$5}++;
        $bytes += $6;
    }
}
for my $code (sort keys %status) { print "$code $status{$code}\n" }
print "$bytes\n";
