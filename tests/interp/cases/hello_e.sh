# A program from -e.
zest -e 'print "hello, world\n"'
