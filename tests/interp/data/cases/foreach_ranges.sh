# foreach over lazy ranges (numeric, string, at the integer limit), over an
# array whose elements the loop variable aliases, in reverse, with labels.
zest -e 'for my $x ("aa".."ad") { warn $x, "\n" }' 2>&1
zest -e 'my $s = ""; for my $x ("b".."a") { $s .= $x } warn length($s), " ", substr($s, -1), "\n"' 2>&1
zest -e 'my $s = ""; for my $x ("aa".."b") { $s .= $x } warn "[", $s, "]\n"' 2>&1
zest -e 'my $n = 0; for my $i (2147483646..2147483647) { $n++ } warn $n, "\n"' 2>&1
zest -e 'for my $i (1..2**31) { last }' 2>&1; echo "status $?"
zest -e 'my $s = ""; OUTER: for my $i (1..3) { for my $j (1..3) { next OUTER if $j == 2; $s .= $i . $j . " " } } warn $s, "\n"' 2>&1
zest -e 'my @a = (1,2,3); for my $x (@a) { $x *= 2 } warn $a[0], $a[1], $a[2], "\n"' 2>&1
zest -e 'my $s = ""; for my $x (reverse 1..3) { $s .= $x } warn $s, "\n"' 2>&1
zest -e 'my $x = "outer"; for $x (1..2) { } warn $x, "\n"' 2>&1
