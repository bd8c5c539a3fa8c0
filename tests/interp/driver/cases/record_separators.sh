# -0 and -l set $/ and $\ in the order they are given.
show='sub show { my $v = shift; return defined $v ? "[" . join(",", unpack("C*", $v)) . "]" : "undef" }
my ($rs, $ors) = ($/, $\); $\ = ""; print "rs=", show($rs), " ors=", show($ors), "\n";'
for switches in "" "-l" "-0" "-00" "-0777" "-012" "-0 -l" "-l -0" "-l0" "-l012" "-00 -l" "-0777 -l" "-0x41" "-0x263A"; do
  printf '%-12s ' "$switches"
  zest $switches -e "$show"
done
zest -le 'print 1'
# -0x with digits that do not reach the end: -0, then -x with a directory.
zest -0xFOO -e 1; echo "status $?"
