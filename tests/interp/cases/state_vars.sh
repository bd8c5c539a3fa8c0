# state variables keep their value across calls and are initialised once;
# a do block gives the value of its last statement; __SUB__ is the sub
# running.
zest -e 'use 5.010; sub c { state $n = 0; return ++$n } print c(), c(), c(), "\n"; sub d { state $x; $x .= "a"; $x } d(); print d(), "\n"'
zest -e 'use 5.010; sub f { state $w = do { print "init\n"; 5 }; $w } f(); print f(), "\n"; my $x = do { 1; 7 }; my @l = do { 1; (4, 5) }; print "$x @l\n"'
zest -e 'use 5.016; my $f = sub { my $n = shift; $n <= 1 ? 1 : $n * __SUB__->($n - 1) }; print $f->(5), "\n"; sub named { ref(__SUB__) } print named(), " ", defined(__SUB__) ? "in a sub" : "outside", "\n"'
zest -e 'use 5.010; state ($a1, $b1) = (1, 2);'
zest -e 'state $x = 1;'
