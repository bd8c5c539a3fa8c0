# A die in a BEGIN block ends the compilation; the blocks before it ran.
# A BEGIN block after a compile error is not run: the compilation ends.
zest -e '1 = 2; BEGIN { print "never\n" }'
zest -e 'BEGIN { $main::seen = 1 } BEGIN { die "stop $main::seen\n" } print "never\n"'
