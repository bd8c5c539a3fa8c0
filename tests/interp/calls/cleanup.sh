# Errors that cannot unwind: a dying destructor warns "(in cleanup)" and
# the program goes on; $^S tells whether code runs inside an eval; caller
# shows the text of a string eval.
zest -e 'package O; sub DESTROY { die "oops\n" } package main; { my $o = bless {}, "O"; } print "alive\n"'
zest -e 'package O; sub DESTROY { die "oops\n" } package main; eval { my $o = bless {}, "O"; die "first\n" }; print "kept: $@"'
zest -e 'print "S=", $^S, "\n"; eval { print "S=", $^S, "\n" }; eval q{ my @d = caller(0); print "[$d[3]] [$d[6]]\n" };'
