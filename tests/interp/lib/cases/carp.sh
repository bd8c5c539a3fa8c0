# croak and carp report the caller's line.
zest -e 'package Foo; sub f { Carp::croak("bad thing") } package main; require Carp; f_caller(); sub f_caller { Foo::f() }' 2>&1; echo "status $?"
zest -e 'require Carp; Carp::carp("careful"); print "after\n"' 2>&1
