# qr objects: class, stringification, flags, interpolation into patterns.
my $re = qr/abc/i;
print "$re\n";
print ref($re), "\n";
print ref(qr/x/), "\n";
print qr/a b/x, "\n";
print qr/x/msixpn, "\n";
print "direct\n" if "xABCx" =~ $re;
print "bound\n" if "xxABC" =~ /x$re/;
# Outer flags do not leak into an interpolated qr.
my $lower = qr/b/;
print "no leak\n" unless "aB" =~ /a$lower/i;
my $both = qr/a$lower/i;
print "$both\n";
# A qr made in a loop keeps its own pattern.
my @res;
for my $w ("cat", "dog") { push @res, qr/^$w$/ }
for my $r (@res) { print "$r: ", ("dog" =~ $r ? "yes" : "no"), "\n" }
# Captures through a qr.
my $date = qr/(\d+)-(\d+)/;
if ("on 3-14" =~ $date) { print "$1 $2\n" }
my @list = ("1-2" =~ $date);
print scalar(@list), "\n";
