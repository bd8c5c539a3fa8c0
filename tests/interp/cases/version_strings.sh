# Version literals (v1.2.3, and numbers with two dots) are versions to
# require, use, no and version->new; plain v-strings are characters.
zest -e 'require v5.10.1; use v5.10; use 5.010; no v99; print version->new(v1.2.3), " ", version->new(5.10.1), " ", sprintf("%vd", 1.22.333), "\n"'
zest -e 'print v65.66, "a" . v67, "\n"'
zest -e 'no v5.10; print "not reached\n"' 2>&1
zest -e 'require v99.1; print "not reached\n"' 2>&1
