# $SIG{__WARN__} replaces printing; $SIG{__DIE__} runs before the eval
# catches; a die outside any eval ends the program with status 255.
zest -e 'local $SIG{__WARN__} = sub { print "W: $_[0]" }; warn "hey\n"'
zest -e '$SIG{__DIE__} = sub { print "D: $_[0]" }; eval { die "dd\n" }; print "E: $@"'
zest -e '$SIG{__WARN__} = sub { warn "inner: $_[0]" }; warn "outer\n"' 2>&1
zest -e 'die "plain\n"; print "not reached\n"'
echo "status $?"
