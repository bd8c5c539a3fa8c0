# Wrong argument counts name the function and its parameters; encoding a
# constant modifies a read-only value; a wide character cannot be
# downgraded without failok.
zest -e 'utf8::is_utf8()' 2>&1 || echo failed
zest -e 'utf8::downgrade(my $x, 0, 1)' 2>&1 || echo failed
zest -e 'utf8::native_to_unicode(1, 2)' 2>&1 || echo failed
zest -e 'utf8::encode("constant")' 2>&1 || echo failed
zest -e 'my $w = "\x{263A}"; utf8::downgrade($w)' 2>&1 || echo failed
