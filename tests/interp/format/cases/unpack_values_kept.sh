# Values unpack returned stay as they are while anything still holds them,
# however often unpack runs afterwards; values changed in place are not
# handed out again.
zest -e 'my @refs = \(unpack("C3 a2 d", pack("C3 a2 d", 97, 98, 99, "de", 0.5))); for (1..1000) { my @x = unpack("C3 a2 d", pack("C3 a2 d", 1, 2, 3, "xy", 9.5)); } for my $r (@refs) { print ${$r}, ","; } print "\n";' 2>&1
zest -e 'for my $v (unpack("C2 a2", "abcd")) { $v .= "!"; print "$v "; } print "\n"; for (1..600) { my @y = unpack("C2 a2", "abcd"); print join(" ", @y), "\n" if $_ % 300 == 0 }' 2>&1
# Many values in one call, and strings longer than the kept ones.
zest -e 'my @all = unpack("C*", "x" x 1000); my @long = unpack("a200 a*", "y" x 500); print scalar(@all), " ", $all[0] + $all[999], " ", length($long[0]), " ", length($long[1]), "\n";' 2>&1
