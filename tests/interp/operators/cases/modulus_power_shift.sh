# The sign rules of %, integer and float powers, shifts past the width.
zest -e 'warn 7 % -3, " ", -7 % 3, " ", -7 % -3, " ", 1 % -2147483650, "\n"' 2>&1
zest -e 'warn 2 ** 10, " ", 3 ** 20, " ", (-3) ** 3, " ", 2 ** -1, "\n"' 2>&1
zest -e 'warn 1 << 32, " ", 1 << -1, " ", 1 << 31, "\n"' 2>&1
zest -e 'my $z = 0; my $r = 1 / $z; warn $r' 2>&1
echo "status $?"
zest -e 'my $z = 0; my $r = 1 % $z; warn $r' 2>&1
echo "status $?"
