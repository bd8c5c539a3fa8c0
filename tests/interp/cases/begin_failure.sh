# A die in a BEGIN block ends the compilation; the blocks before it ran.
zest -e 'BEGIN { $main::seen = 1 } BEGIN { die "stop $main::seen\n" } print "never\n"'
