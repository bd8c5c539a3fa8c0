# Fixed-size binary records packed, written to a file, read back whole and
# unpacked with a repeated group.
rec="$(mktemp)"
trap 'rm -f "$rec"' EXIT
zest -e '
open(OUT, ">", "'"$rec"'") or die "cannot write";
binmode OUT;
for my $i (1 .. 3) { print OUT pack("A4 n N d< Z5", "R" . $i, $i * 10, 100000 + $i, $i / 4, "id" . $i) }
close OUT;
' 2>&1
od -An -tx1 "$rec" | head -2
zest -e '
open(IN, "<", "'"$rec"'") or die "cannot read";
binmode IN;
local $/;
my $data = <IN>;
close IN;
print length($data), "\n";
$, = "|";
print unpack("(A4 n N d< Z5)3", $data);
print "\n";
' 2>&1
