# sprintf directives: flags, widths, precision, bases, floating forms and
# strings, one format and one argument per line.
zest -e '
sub show { print $_[0], " => ", sprintf($_[0], $_[1]), "\n" }
show("[%5d]", 42); show("[%-5d]", 42); show("[%05d]", -42); show("[%+d]", 7);
show("[% d]", 7); show("[%.3d]", 5); show("[%5.3d]", -5); show("[%x]", 255);
show("[%#X]", 255); show("[%#o]", 8); show("[%b]", 10); show("[%#b]", 10);
show("[%08b]", 5); show("[%.0d]", 0); show("[%u]", -1); show("[%.2f]", 2.675);
show("[%10.4f]", 3.14159265); show("[%-10.1f]", 2.25); show("[%.0f]", 0.5); show("[%.0f]", 1.5);
show("[%e]", 1234.5); show("[%.2E]", 0.000123); show("[%g]", 0.0001); show("[%g]", 1e20);
show("[%.3g]", 3.14159); show("[%#g]", 1); show("[%s]", "abc"); show("[%5s]", "ab");
show("[%-5s|]", "ab"); show("[%.2s]", "abcdef"); show("[%c]", 65); show("[%e]", 0);
show("[%g]", 9**9**9); show("[%g]", -9**9**9); show("[%s]", 1e21); show("[%.15g]", 0.1);
show("[%x]", 4294967295); show("[%d]", "12abc"); show("[%.1a]", 1);
' 2>&1
# Star widths and precisions, explicit indexes, a literal percent.
zest -e 'print sprintf("[%*d][%-*d][%.*f]", 6, 42, 4, 7, 2, 3.14159), "\n";' 2>&1
zest -e 'print sprintf("[%2\$s %1\$s][%1\$s%1\$s]", "a", "b"), "\n";' 2>&1
zest -e 'print sprintf("[%3\$*1\$.*2\$f]", 8, 3, 2.5), " ", sprintf("100%%"), "\n";' 2>&1
# Vectors join the ordinals of the characters with a chosen string.
zest -e 'print sprintf("%vd", "1.2.3"), " ", sprintf("%vd", 1.22.333), " ", sprintf("%*vX", ":", "abc"), " [", sprintf("%vd", ""), "]\n";' 2>&1
zest -e 'print sprintf("%#v02x", "AB"), " ", sprintf("%vb", "\x05\x03"), "\n";' 2>&1
# Missing arguments format as empty or zero; extra ones are ignored;
# an unknown directive is copied as it stands.
zest -e 'print sprintf("[%s]", undef), sprintf("[%d %s]", 1), sprintf("[%d]", 1, 2), sprintf("[%z|%y]"), "\n";' 2>&1
