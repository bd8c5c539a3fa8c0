# goto LABEL: backwards and forwards in the same block, out of a loop, out
# of an eval block, from a nested block to a label of the sub, a computed
# label, into a string eval's own code, into a bare block (deprecated);
# the errors: no such label, into a foreach body, out of a sort block, an
# empty label.
zest -e 'my $i = 0; AGAIN: $i++; print "i=$i\n"; goto AGAIN if $i < 3; print "done\n"'
zest -e 'sub f { my $n = 0; TOP: $n++; if ($n < 3) { goto TOP } return $n } print "f=", f(), "\n"'
zest -e 'for my $x (1..3) { print "x=$x\n"; goto OUT if $x == 2 } OUT: print "out\n"'
zest -e 'my $n = 0; while (1) { $n++; if ($n == 2) { goto SKIP } print "n=$n\n"; SKIP: last if $n >= 3 } print "end $n\n"'
zest -e 'eval { goto AFTER; }; print "not reached\n"; AFTER: print "after eval\n"'
zest -e 'my $l = "L2"; goto $l; L1: print "one\n"; L2: print "two\n"'
zest -e 'sub g { goto X; print "skipped\n"; X: 8 } print "g=", g(), "\n"'
zest -e 'eval q{ goto E1; print "no\n"; E1: print "in eval\n"; }; print "after [$@]\n"'
zest -w -e 'goto IN; { IN: print "in block\n" } print "after block\n"' 2>&1
zest -e 'goto NOWHERE; print "no\n"' 2>&1; echo "status $?"
zest -e 'goto INSIDE; for my $x (1) { INSIDE: print "in\n" }' 2>&1; echo "status $?"
zest -e 'my @s = sort { goto X; $a <=> $b } 2, 1; X: print "x\n"' 2>&1; echo "status $?"
zest -e 'my $l = ""; goto $l' 2>&1; echo "status $?"
