# Not folded at compile time: the error comes when the statement runs.
zest -e 'warn "first\n"; print 1/0;'
