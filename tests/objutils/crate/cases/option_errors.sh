# Option combinations the archiver refuses, each with its message.
. "$CASEDIR/../fixtures/objects.sh"
crate rc lib.a one.txt
for args in "rt lib.a" "u lib.a" "tu lib.a" "tN 2 lib.a" "xN 0 lib.a" \
            "rl a -l b lib.a" "v lib.a"; do
  crate $args
  echo "status $?"
done
crate 2>/dev/null; echo "status $?"
crate -V | head -1
crate t lib.a@ 2>/dev/null; echo "status $?"
printf 't lib.a\n' > args
crate @args
