# Integer results stay integers while they fit 32 bits, then move to doubles.
zest -e 'warn 2147483647 + 1, " ", 4294967295 + 1, " ", -2147483648 - 1, "\n"' 2>&1
zest -e 'my $a = "10"; my $b = "20"; warn $a + $b, " ", "1.5" + 1, " ", "3.0" + 1, "\n"' 2>&1
zest -e 'warn 65536 * 65536, " ", 65535 * 65537, " ", 6 / 3, "\n"' 2>&1
zest -e 'my $x = 2147483647; $x++; warn $x, "\n"' 2>&1
zest -e 'warn int(-3.7), " ", abs(-2147483648), " ", int(4294967295.4), "\n"' 2>&1
