# Each -e is one line of the program.
zest -e 'print 1;' -e 'print __LINE__, "\n";'
