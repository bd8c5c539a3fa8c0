# Subs declared :lvalue hand back their variables themselves: assignment,
# increment and append through the call change the variable (with an
# implicit or an explicit return); copying the result into another
# variable does not.
zest -e 'my $x = 1; sub f :lvalue { $x } f() = 5; print "x=$x\n"; f()++; f() .= "z"; print "x=$x\n"; my $y = f(); $y = 0; print "x=$x y=$y\n"'
zest -e 'our @a = (1, 2, 3); sub e :lvalue { $a[$_[0]] } e(1) = 9; sub first :lvalue { return $a[0] } first() = 7; print "@a\n"'
