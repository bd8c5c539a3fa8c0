# Two-argument opens: a name with white space around it, append, and
# standard output reopened onto a file.
cat > files.zs <<'ZS'
open(F, "> log.txt") or die;
print F "first\n";
close(F);
open(F, ">>log.txt") or die;
print F "second\n";
close(F);
open(F, "  log.txt  ") or die;
my $a = <F>;
my $b = <F>;
print "read: ", $a, "read: ", $b;
print eof(F) ? "eof\n" : "not eof\n";
open(STDOUT, ">", "out.txt") or die;
print "into the file\n";
ZS
zest files.zs
cat out.txt
