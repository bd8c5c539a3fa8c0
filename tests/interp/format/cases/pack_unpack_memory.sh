# Round trips in memory: byte orders, counts and groups, length prefixes,
# positioning, checksums, uuencoding and BER integers.
zest -e '$, = ","; print unpack("n v N V", pack("n v N V", 258, 258, 16909060, 16909060)); print "\n";' 2>&1
zest -e 'print unpack("H*", pack("n v N V s> l<", 258, 258, 16909060, 16909060, -2, -2)), "\n";' 2>&1
zest -e '$, = ","; print unpack("C/a* w w U", pack("C/a* w w U", "hello", 300, 1000000, 0x263A)); print "\n";' 2>&1
zest -e '$, = ","; print unpack("(a1 x2)2 @0 a1 X a1", "abcdefg"); print "\n";' 2>&1
zest -e 'print unpack("%32C*", "abc"), " ", unpack("%8b*", "\xff\x01"), "\n";' 2>&1
zest -e 'print pack("u", "hello world"), unpack("u", pack("u", "round trip")), "\n";' 2>&1
zest -e '$, = ","; print unpack("f< d> c C", pack("f< d> c C", 1.5, -0.25, -1, 255)); print "\n";' 2>&1
# Unknown letters, unclosed and too deeply nested groups die with a message.
zest -e 'pack("q", 1);' 2>&1; echo "status $?"
zest -e 'unpack("a[", "x");' 2>&1; echo "status $?"
zest -e 'pack("(" x 101 . "a" . ")" x 101, 1);' 2>&1; echo "status $?"
