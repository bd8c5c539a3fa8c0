# An unknown layer makes the open fail and creates no file.
cat > layer.zs <<'ZS'
open(F, ">:utf8:bogus", "never.txt") or print "open failed\n";
open(G, "<x", "never.txt");
print "not reached\n";
ZS
zest layer.zs
test -e never.txt && echo "file created"
# Under warnings the open of a lexical handle says only what went wrong.
zest -w -e 'open(my $fh, ">:bogus", "never.txt") or print "lexical open failed\n"' 2>&1
exit 0
