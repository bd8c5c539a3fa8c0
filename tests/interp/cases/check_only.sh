# -c compiles and reports, without running.
zest -c -e 'print "not run\n"'
zest -c -e '1 +;'; echo "status $?"
