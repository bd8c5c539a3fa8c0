# The package statement: names and statements after it belong to the package
# until the enclosing block ends; the block form ends with its block.
zest -e 'package P; sub f { print "f in ", __PACKAGE__, "\n" } our $x = 3; P::f(); print "$P::x\n"'
zest -e 'package P; $v = 1; package main; print __PACKAGE__, " ", $P::v, " [", $main::v // "", "]\n"'
zest -e '{ package Q; sub g { "g" } print __PACKAGE__, "\n" } print __PACKAGE__, " ", Q::g(), "\n"'
zest -e 'package R { $y = 5; print __PACKAGE__, "\n" } print "$R::y ", __PACKAGE__, "\n"'
zest -e 'package A::B; sub h { __PACKAGE__ } package main; print A::B::h(), " ", main::A::B::h(), "\n"'
