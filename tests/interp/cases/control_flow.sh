# Conditions and loops.
zest -e 'my $n = 0; for my $i (1..4) { $n += $i } if ($n > 5) { print "big\n" } elsif ($n) { print "small\n" } else { print "none\n" }'
zest -e 'my $i = 0; while ($i < 3) { print $i; $i++ } print "\n"; print "yes\n" unless 0;'
zest -e 'my $x = 1; { my $x = $x + 1; print $x } print $x, "\n"'
