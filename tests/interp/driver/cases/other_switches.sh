# Switches whose effect is a message: -i without files, -d without a
# debugger library, -D without a debugging build, -c.
zest -i.bak -e 'print "ran\n"' </dev/null 2>&1
zest -i -e 'print "with a file\n"' "$0" 2>&1
zest -d -e 1 2>&1; echo "status $?"
zest -D -e 'print "after -D\n"' 2>&1
zest -Dxls -c -e 1 2>&1
zest -c -w -e 'print "not run\n"' 2>&1
