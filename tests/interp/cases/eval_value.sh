# The last statement of an eval string or a do FILE is its value, in the
# caller's context, and a constant there draws no "Useless use" warning.
zest -we 'my $x = eval "42"; my @l = eval "(1, 2, 3)"; my $n = eval "(4, 5, 6)"; print "[$x] [@l] [$n] [", eval("1; q(s)"), "]\n"'
printf '1;\n42;\n' > value.zs
zest -e 'my $d = do "./value.zs"; print "[$d]\n"'
