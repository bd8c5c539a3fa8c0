# goto to a code reference: the target gets the current @_ (with changes)
# and returns to the caller of the sub that jumped, which caller() names;
# jumping from an eval block or from outside any sub dies.
zest -e 'my $b = sub { my @c = caller(0); print "b got ", join(",", @_), " from line $c[2] want=", (wantarray ? "list" : "scalar"), "\n"; return "B" }; sub a { $_[0] = "changed"; shift; goto $b }
my $x = "orig";
my $r = a($x, 2, 3); print "r=$r x=$x\n"; my @l = a(my $y = 1, 5); print "l=@l\n"'
zest -e 'my $count; $count = sub { my $n = shift; return "done $n" if $n >= 3; @_ = ($n + 1); goto $count }; sub start { goto $count } print start(0), "\n"'
zest -e 'my $f = sub { 1 }; sub g { eval { goto $f }; print "err: $@" }; g();'
zest -e 'my $f = sub { 1 }; goto $f'
echo "status $?"
