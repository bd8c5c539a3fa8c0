# chomp removes $/ (every trailing line feed in paragraph mode, nothing in
# slurp mode) and counts what it removed; chop removes the last character
# and gives it.  Both take $_, scalars, lists, arrays and hashes.
zest -e '$_ = "ab\n"; my $n = chomp; print "[$_] $n\n"; my $s = "xy\n"; chomp $s; print "[$s]\n"'
zest -e 'my @l = ("a\n", "b\n", "c"); print chomp(@l), " [@l]\n"; my %h = (k => "v\n"); chomp(%h); print "$h{k}|\n"; my ($x, $y) = ("1\n", "2\n"); chomp($x, $y); print "$x$y\n"'
zest -e '{ local $/ = ""; my $p = "p\n\n\n"; print chomp($p), "[$p]\n" } { local $/; my $u = "u\n"; print chomp($u), "\n" } { local $/ = "END"; my $e = "dataEND"; chomp $e; print "$e\n" }'
zest -e 'binmode STDOUT, ":utf8"; my $c = "h\x{e9}l\x{263a}"; my $r = chop $c; print length($c), " $c $r\n"; my @w = ("ab", "cd"); print chop(@w), " [@w]\n"; my $empty = ""; print "[", chop($empty), "]\n"'
printf 'one\ntwo\n' | zest -e 'while (my $l = <STDIN>) { chomp $l; print "<$l>" } print "\n"'
