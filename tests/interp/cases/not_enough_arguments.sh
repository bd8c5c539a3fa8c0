# An operator called without an argument it cannot do without is a compile
# error, not a run on an empty stack.
zest -e 'print join;' 2>&1
echo "status $?"
zest -e '{ join }' 2>&1
echo "status $?"
zest -e 'print join(","), "|", join("-", 1, 2), "\n"'
