# Declared subs as operators: calls without parentheses, prototypes that
# shape the arguments, constant subs, a block as the first argument, and
# the errors for a wrong number of arguments.
zest -e 'sub f { print "f(@_)\n" } f 1, 2; f;'
zest -e 'sub pair ($$) { "$_[0]-$_[1]" } my @a = (4, 5); print pair(@a, 1), "\n"; sub one ($) { "<@_>" } print one 1, 2; print "\n"'
zest -e 'sub PI () { 42 } print PI + 1, "\n"; sub apply (&@) { my $c = shift; map { $c->($_) } @_ } print join(",", apply { $_[0] * 2 } 1, 2, 3), "\n"'
zest -e 'sub u (_) { "[$_[0]]" } $_ = "t"; print u(), u("x"), u, "\n"; sub cnt (\@) { scalar @{$_[0]} } my @a = (1, 2, 3); print cnt(@a), cnt @a; print "\n"'
zest -e 'sub opt ($;$) { scalar @_ } print opt(1), opt(1, 2), "\n"; sub lv :lvalue { 1 } sub m2 :method :prototype($) { 1 } print "attributes\n"'
zest -e 'sub kind (+) { ref($_[0]) || "scalar" } my @a = (1); my %h; print kind(@a), " ", kind(%h), " ", kind(5), "\n"'
zest -e 'print CORE::length("abc"), CORE::join("-", 1, 2), "\n"'
zest -e 'package P; sub f ($$) { 1 } f(1, 2, 3);' 2>&1
zest -e 'sub f ($$) { 1 } f(1);' 2>&1
zest -e 'sub f :bogus { 1 }' 2>&1
