# cratedex builds a missing index; -t only rewrites its timestamp; crate s
# does the same as cratedex.
. "$CASEDIR/../fixtures/objects.sh"
compile64
crate rcS lib.a a.o b.o
head -c 9 lib.a | tail -c 1; echo
cratedex lib.a
head -c 9 lib.a | tail -c 1; echo
cp lib.a before.a
cratedex -t lib.a
cmp -l before.a lib.a | awk '$1 < 25 || $1 > 36 { bad = 1 } END { print bad ? "other bytes changed" : "only the index date changed" }'
cratedex -tD lib.a
dd if=lib.a bs=1 skip=24 count=12 2>/dev/null; echo
crate rcS noindex.a a.o
cratedex -t noindex.a; echo "status $?"
crate s noindex.a
head -c 9 noindex.a | tail -c 1; echo
cratedex missing.a; echo "status $?"
cratedex; echo "status $?"
