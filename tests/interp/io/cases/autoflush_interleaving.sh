# With $| set, standard output and standard error reach a shared pipe in
# the order the program wrote them; without it standard output waits.
cat > flush.zs <<'ZS'
print "out 1\n";
print STDERR "err 1\n";
$| = 1;
print "out 2\n";
print STDERR "err 2\n";
print "out 3\n";
ZS
cat > buffered.zs <<'ZS'
print "out 1\n";
print STDERR "err 1\n";
print "out 2\n";
ZS
zest flush.zs 2>&1
echo --
zest buffered.zs 2>&1
