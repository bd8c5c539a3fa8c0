# bless and ref: the reference kinds, blessing into named packages, the
# current package and re-blessing, and the errors.
zest -e 'warn ref(1), "|", ref(\1), "|", ref([]), "|", ref({}), "|", ref(\\1), "|", ref(\*foo), "\n"' 2>&1
zest -e 'my $x = bless [], "A::B"; warn ref($x), "\n"; bless $x, "C"; warn ref($x), "\n"' 2>&1
zest -e 'my $x = bless {}; warn ref($x), "\n"' 2>&1
zest -e 'bless 1, "Foo"' 2>&1; echo "status $?"
zest -e 'bless [], []' 2>&1; echo "status $?"
