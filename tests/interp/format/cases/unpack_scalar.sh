# unpack in scalar context gives the first value (undef when there is
# none); a checksum gives the sum; the data defaults to $_.
zest -e 'my $n = unpack("N n", pack("N n", 70000, 9)); print $n, "\n";' 2>&1
zest -e 'my $s = unpack("A3 A3", "foobar"); print $s, "\n";' 2>&1
zest -e 'my $c = unpack("%16n*", pack("n*", 1, 2, 3)); print $c, "\n";' 2>&1
zest -e 'my $u = unpack("N", ""); print defined($u) ? "defined" : "undef", "\n";' 2>&1
zest -e '$_ = pack("C*", 7, 8); my $first = unpack("C*"); print $first, " ", unpack("C*"), "\n";' 2>&1
# The same template again on shorter and longer data, in both contexts.
zest -e '$, = ","; for my $d ("ABCD", "AB", "", "ABCDEF") { my $first = unpack("n n", $d); print defined($first) ? $first : "undef"; print ":"; print unpack("n n", $d); print "\n" }' 2>&1
