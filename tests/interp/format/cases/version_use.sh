# Version checks where programs reach them: use Module VERSION, use VERSION
# and comparisons of version objects.
mkdir -p lib
printf 'package Foo;\nour $VERSION = "1.5";\n1;\n' > lib/Foo.zm
zest -Ilib -e 'use Foo 1.2; print "loaded ", Foo->VERSION, "\n"'
zest -Ilib -e 'use Foo 2;' 2>&1
zest -e 'use 5.010; print "5.010 ok\n"'
zest -e 'use 7;' 2>&1
zest -e 'print join(" ", map { version->parse($_)->normal } "1.2", "1.2.3", "v1.2"), "\n"'
zest -e 'print join(" ", sort { version->parse($a) <=> version->parse($b) } "1.10", "1.9", "1.2.3"), "\n"'
