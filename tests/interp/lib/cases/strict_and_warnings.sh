# strict and warnings set the hint bits and warning masks the compiler
# reads; unknown names fail the compilation.
zest -e 'use strict; BEGIN { printf("strict: %#x\n", $^H & 0x6e2) }'
zest -e 'use strict "refs"; BEGIN { printf("refs: %#x\n", $^H & 0x6e2) }'
zest -e 'use strict; no strict "vars"; BEGIN { printf("no vars: %#x\n", $^H & 0x6e2) }'
zest -e 'no strict; BEGIN { printf("no strict: %#x\n", $^H & 0x6e2) }'
zest -e 'use strict "bogus";' 2>&1; echo "status $?"
zest -e 'use warnings; BEGIN { print "all: ", unpack("H*", ${^WARNING_BITS}), "\n" }'
zest -e 'no warnings; BEGIN { print "none: ", unpack("H*", ${^WARNING_BITS}), "\n" }'
zest -e 'use warnings; no warnings "uninitialized"; BEGIN { print "all but one: ", unpack("H*", ${^WARNING_BITS}), "\n" }'
zest -e 'use warnings; my $x; print "uninit: [" . $x . "]\n"' 2>&1
zest -e 'use warnings; no warnings "uninitialized"; my $x; print "quiet: [" . $x . "]\n"' 2>&1
zest -e 'use warnings FATAL => "uninitialized"; my $x; print "fatal: [" . $x . "]\n"; print "not reached\n"' 2>&1; echo "status $?"
zest -e 'use warnings "bogus";' 2>&1; echo "status $?"
# What the compiler and run loop do with the strict bits; `no strict` stays
# explicit under a later `use VERSION`.
zest -e 'use strict; $x = 1;' 2>&1; echo "status $?"
zest -e 'use strict; no strict "vars"; $x = 1; print "vars allowed\n"'
zest -e 'use strict; my $n = "x"; $$n = 1;' 2>&1; echo "status $?"
zest -e 'no strict; use 5.012; $x = 1; print "explicit no strict kept\n"'
