# Comparisons do not chain.
zest -e 'print 1 == 2 == 3'
