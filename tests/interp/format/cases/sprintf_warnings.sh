# Under -w, sprintf and printf warn about missing and redundant arguments
# and invalid directives, naming themselves; without -w they are silent.
zest -w -e 'my $a = sprintf("%s %s", "a"); my $b = sprintf("%s", "a", "b"); my $c = sprintf("", 1); print "[$a][$b][$c]\n";' 2>&1
zest -w -e 'my $a = sprintf("%y|%"); my $b = sprintf("%lld", 1); my $c = sprintf("%\x01"); print "[$a][$b][$c]\n";' 2>&1
zest -w -e 'printf("%d %y\n", 5); printf("%s\n", 1, 2); printf("%s %s\n", 1);' 2>&1
# Explicit indexes switch the redundant check off.
zest -w -e 'my $a = sprintf("%2\$s %1\$s", "a", "b"); my $b = sprintf("%1\$s", "a", "b"); print "[$a][$b]\n";' 2>&1
zest -e 'my $a = sprintf("%s %s", "a"); my $b = sprintf("%s", 1, 2); my $c = sprintf("%y"); print "[$a][$b][$c]\n";' 2>&1
