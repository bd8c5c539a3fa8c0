# @ARGV, $0, $^X, %ENV and $" as a program finds them.
cat > show.zs <<'ZS'
print "0=$0 argc=", scalar(@ARGV), " args=@ARGV\n";
ZS
zest show.zs a 'b c' -x
zest -e 'print "0=$0 args=@ARGV\n"' -- show.zs -e
zest - one two <show.zs
"$BIN/zest" -e 'print "X is the invocation: ", ($^X eq "$ENV{BIN}/zest" ? "yes" : "no"), "\n"'
ZEST_TEST_VALUE='x=y' zest -e 'print "ENV=$ENV{ZEST_TEST_VALUE}\n"'
# -s turns leading switches after the script name into variables.
zest -s -e 'print "s: foo=$foo bar=$bar args=@ARGV\n"' -- -foo -bar=1=2 -- -baz x
zest -s show.zs -foo - rest
