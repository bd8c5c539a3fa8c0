# Glob names: qualified spellings, the main package's short forms, and
# package variables reached through them.
zest -e 'warn *foo, " ", *Foo::Bar::baz, " ", *main::x, " ", *::y, " ", *{"Foo\x27Bar::z"}, "\n"' 2>&1
zest -e '$Foo::y = 3; $main::z = 4; warn $Foo::y, $::z, $z, $main::main::z, "\n"' 2>&1
zest -e 'my $s = *foo; warn $s, " ", ref(\$s), "\n"; $s = 3; warn $s, " ", ref(\$s), "\n"' 2>&1
zest -e 'warn "" . *STDOUT, " ", ref(\*STDOUT), "\n"' 2>&1
