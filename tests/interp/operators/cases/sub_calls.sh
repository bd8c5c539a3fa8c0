# Calls with arguments in @_, results by want, recursion past the depth
# where pads are added.
zest -e 'sub f { my ($n) = @_; return $n * 2 } print f(21), "\n";' 2>&1
zest -e 'sub g { return scalar(@_) } print g(1, 2, 3), " ", g(), "\n";' 2>&1
zest -e 'sub fib { my ($n) = @_; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) } print fib(15), "\n";' 2>&1
zest -e 'sub r { my $n = $_[0]; return $n if $n <= 0; return r($n - 1) } print r(150), "\n";' 2>&1
zest -e 'sub l { return (1, 2, 3) } my $last = l(); my @all = l(); print $last, " ", scalar(@all), "\n";' 2>&1
zest -e 'nosuch(1);' 2>&1
echo "status $?"
