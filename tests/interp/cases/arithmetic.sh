# Precedence and associativity of the arithmetic, string and comparison operators.
zest -e 'print 1+2*3, " ", 2**3**2, " ", -2**2, "\n"'
zest -e 'print "a" . "b" x 3, "\n"'
zest -e 'print 10 - 4 - 3, " ", 7 % 3, " ", 2 * 3 + 4 * 5, "\n"'
zest -e 'print 1 < 2, "|", 2 <=> 1, "|", "a" lt "b", "|", "b" cmp "a", "|", 1 == 1.0, "|", (1 == 2) || 0, "\n"'
zest -e 'print 1 + 2 . 3, " ", 1 . 2 + 3, "\n"'
