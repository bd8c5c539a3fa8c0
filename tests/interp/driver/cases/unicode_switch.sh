# -C and ZEST_UNICODE: ":utf8" on the standard handles, UTF-8 @ARGV, and
# the locale condition of L.
unset ZEST_UNICODE
smile='print chr(0x263A), "\n"'
zest -CO -e "$smile"
ZEST_UNICODE=O zest -e "$smile"
ZEST_UNICODE=O zest -C0 -e "$smile" 2>&1
LC_ALL=C.UTF-8 zest -COL -e "$smile"
LC_ALL=C LC_CTYPE= LANG= zest -COL -e "$smile" 2>&1
zest -CA -e 'print length($ARGV[0]), "\n"' "é"
zest -e 'print length($ARGV[0]), "\n"' "é"
ZEST_UNICODE=Q zest -e 1 2>&1; echo "status $?"
