# d with and without v, d of the index only, m with a and b.
. "$CASEDIR/../fixtures/objects.sh"
compile64
crate rc lib.a one.txt two.txt three.txt a.o
head -c 10 lib.a | tr -d '\n'; echo
crate d lib.a __.SYMDEF
head -c 10 lib.a | tr -d '\n'; echo
crate t lib.a
crate dv lib.a two.txt missing.txt
crate t lib.a
crate mb one.txt lib.a a.o three.txt
crate t lib.a
crate mav three.txt lib.a one.txt
crate t lib.a
crate m lib.a nothing.txt
echo "status $?"
