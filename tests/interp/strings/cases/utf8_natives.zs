# The utf8:: functions: flag tests, upgrade and downgrade (with and
# without failok), encode and decode in place, validity, code points.
my $s = "caf\xe9";
print "is_utf8: ", (utf8::is_utf8($s) ? 1 : 0), "\n";
print "upgrade: ", utf8::upgrade($s), " bytes, is_utf8 ", (utf8::is_utf8($s) ? 1 : 0), ", length ", length($s), "\n";
print "downgrade: ", (utf8::downgrade($s) ? 1 : 0), ", is_utf8 ", (utf8::is_utf8($s) ? 1 : 0), "\n";
my $undef;
print "upgrade of undef: ", (defined(utf8::upgrade($undef)) ? "defined" : "undef"), "\n";
my $w = "\x{263A}x";
print "encode: ";
utf8::encode($w);
print length($w), " bytes, is_utf8 ", (utf8::is_utf8($w) ? 1 : 0), "\n";
print "decode: ", (utf8::decode($w) ? 1 : 0), ", length ", length($w), ", is_utf8 ", (utf8::is_utf8($w) ? 1 : 0), "\n";
my $ascii = "plain";
print "decode of ASCII: ", (utf8::decode($ascii) ? 1 : 0), ", is_utf8 ", (utf8::is_utf8($ascii) ? 1 : 0), "\n";
my $bad = "\xC3\x28";
print "decode of bad UTF-8: ", (utf8::decode($bad) ? 1 : 0), ", length ", length($bad), "\n";
print "downgrade failok: ", (utf8::downgrade($w, 1) ? 1 : 0), ", still ", length($w), " characters\n";
print "valid: ", (utf8::valid($w) ? 1 : 0), (utf8::valid("\xff") ? 1 : 0), "\n";
print "code points: ", utf8::native_to_unicode(233), " ", utf8::unicode_to_native(0x263A), "\n";
