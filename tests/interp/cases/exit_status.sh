# exit gives its value, modulo 256 as the system keeps it.
zest -e 'exit 3'; echo "$?"
zest -e 'exit 256'; echo "$?"
zest -e 'exit'; echo "$?"
zest -e 'print "before\n"; exit 4; print "after\n"'; echo "$?"
