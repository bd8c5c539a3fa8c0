# Output through :crlf has CR LF line ends on disk and reads back as LF.
cat > crlf.zs <<'ZS'
open(F, ">:crlf", "out.txt") or die "open: $!";
print F "one\ntwo\n";
close(F);
open(F, "<:crlf", "out.txt") or die;
my $l = <F>;
print length($l), ":", $l;
$l = <F>;
print length($l), ":", $l;
print eof(F) ? "at end\n" : "more\n";
close(F);
open(F, "<", "out.txt") or die;
$l = <F>;
print "raw ", length($l), "\n";
ZS
zest crlf.zs
od -An -c out.txt
