# Writing to a file or pipe leaves $! alone (the terminal probe of a new
# stream is not the program's error), so a later die exits with 255.
zest -e 'print "x\n"; print $! + 0, "\n"' | cat
zest -e 'print "y\n"; die "final\n"' > out 2>/dev/null
echo "status $?"
cat out
