# goto &name and goto $coderef replace the current call: the callee sees
# the current @_ and returns to the caller's caller.
zest -e 'sub f { print "f(@_) from ", scalar(caller(1) // "top"), "\n"; 7 } sub g { goto &f; print "not here\n" } print g(1, 2), "\n"'
zest -e 'sub f { print "f(@_)\n"; "r" } sub g { @_ = (9); my $c = \&f; goto &$c } sub h { my $c = shift; goto $c } print g(1), h(\&f, 5), "\n"'
