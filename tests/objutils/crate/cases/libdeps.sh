# l records the dependencies in a "__.LIBDEP" member, second in the list.
. "$CASEDIR/../fixtures/objects.sh"
crate rc --record-libdeps "-lm -lz" lib.a one.txt two.txt
crate t lib.a
crate p lib.a __.LIBDEP | od -An -c
crate rcl "-lc" single.a one.txt
crate t single.a
# A thin archive cannot hold the record: it only names files.
crate rcTl "-lc" thin.a one.txt 2>&1; echo "status $?"
ls thin.a 2>/dev/null || true
