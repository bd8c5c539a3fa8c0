# while/until loops with next, last and redo, labels across nested loops,
# bare blocks as loops, and loop control outside any loop.
zest -e 'our $s = 0; our $i = 0; while ($i < 5) { $i++; next if $i == 2; $s += $i } warn $s, "\n"' 2>&1
zest -e 'our $s = 0; OUTER: while (1) { while (1) { $s++; last OUTER if $s > 3 } } warn $s, "\n"' 2>&1
zest -e 'our $s = 0; OUTER: while ($s < 9) { $s++; while (1) { next OUTER } } warn $s, "\n"' 2>&1
zest -e 'our $s = 0; until ($s >= 4) { $s++ } warn $s, "\n"' 2>&1
zest -e 'our $s = 0; { $s = 7; last; $s = 9 } warn $s, "\n"' 2>&1
zest -e 'our $c = 0; our $n = 0; while ($n < 3) { $n++; $c++; redo if $n == 2 && $c == 2 } warn $c, "\n"' 2>&1
zest -e 'last; warn "not reached\n"' 2>&1; echo "status $?"
zest -e 'while (1) { last FOO }' 2>&1; echo "status $?"
