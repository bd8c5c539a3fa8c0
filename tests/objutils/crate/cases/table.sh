# t, tv and tvO on a deterministic archive of text members.
. "$CASEDIR/../fixtures/objects.sh"
crate rcD lib.a one.txt two.txt three.txt
crate t lib.a
crate tv lib.a
crate tvO lib.a
crate t lib.a two.txt nothing.txt
echo "status $?"
