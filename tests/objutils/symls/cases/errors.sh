# Bad options, bad files and the exit status: one per failed file, capped
# at 255 so that 256 failures still read as failure.
. "$CASEDIR/../objects.inc"
symls -f q kinds.o; echo "format: $?"
symls -t z kinds.o; echo "radix: $?"
symls -X 64 kinds.o; echo "-X: $?"
symls --size-sort -u kinds.o; echo "size-sort -u: $?"
symls missing u.o; echo "missing: $?"
symls missing other u.o 2>/dev/null >/dev/null; echo "two missing: $?"
: > empty.o
symls empty.o; echo "empty: $?"
i=0; set --; while [ $i -lt 256 ]; do set -- "$@" "missing$i"; i=$((i+1)); done
symls "$@" 2>/dev/null; echo "256 missing: $?"
printf '\t.text\n' > none.s
clang -c none.s -o none.o
symls none.o; echo "no symbols: $?"
symls --quiet none.o; echo "quiet: $?"
symls -h | head -1; echo "help: $?"
symls --bogus 2>/dev/null; echo "bad option: $?"
cp u.o a.out; symls; echo "a.out: $?"
symls --target=no-such-target u.o 2>/dev/null; echo "target: $?"
