# :utf8 writes U+263A as three bytes and reads it back as one character.
cat > utf8.zs <<'ZS'
open(F, ">:utf8", "smile.txt") or die;
print F "\x{263A}";
close(F);
open(F, "<", "smile.txt") or die;
my $bytes = <F>;
close(F);
print "bytes: ", length($bytes), "\n";
open(F, "<:utf8", "smile.txt") or die;
my $chars = <F>;
print "chars: ", length($chars), "\n";
print "same: ", ($chars eq "\x{263A}" ? "yes" : "no"), "\n";
ZS
zest utf8.zs
od -An -tx1 smile.txt
