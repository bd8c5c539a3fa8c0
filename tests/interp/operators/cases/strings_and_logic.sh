# String negation and increment, repetition, string bitwise operators,
# the logical operators and NaN comparison.
zest -e 'my $n = "foo"; warn -$n, " ", -"-foo", " ", -"+foo", " ", -"-12", "\n"' 2>&1
zest -e 'my $x = "az"; $x++; my $y = "Zz"; $y++; warn $x, " ", $y, "\n"' 2>&1
zest -e 'warn "ab" x 2.7, "|", "ab" x 0, "|\n"' 2>&1
zest -e 'warn "abc" | "  ", " ", ("ab" & "abc"), "\n"' 2>&1
zest -e 'my $u; warn $u // "dflt", " ", 0 || "or", " ", 1 && "and", " ", (1 ? "yes" : "no"), "\n"' 2>&1
zest -e 'my $nan = 9**9**9 / 9**9**9; warn $nan == $nan ? "eq" : "ne", " ", $nan != $nan ? "ne" : "eq", "\n"' 2>&1
zest -e 'warn srand(0), "\n"' 2>&1
zest -e 'my $c = (my ($p, $q) = (5, 6, 7)); warn $c, " ", $p, $q, "\n"' 2>&1
# index, rindex and substr with and without their optional arguments.
zest -e 'warn index("abcabc","c"), index("abcabc","c",3), rindex("abcabc","c"), rindex("abcabc","c",3), "\n"' 2>&1
zest -e 'my $s = "hello"; substr($s, 1, 1, "E"); warn substr("abcdef", 2), " ", substr("abcdef", 1, 2), " ", $s, "\n"' 2>&1
