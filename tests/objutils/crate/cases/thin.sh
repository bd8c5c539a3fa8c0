# Thin archives name their members' files; the two conversions are
# refused; x cannot be used on them; qT of an archive adds its members.
. "$CASEDIR/../fixtures/objects.sh"
mkdir sub
crate rcT sub/thin.a one.txt two.txt
head -c 8 sub/thin.a; echo
crate t sub/thin.a
crate p sub/thin.a two.txt
crate rc plain.a three.txt
crate qcT nested.a plain.a one.txt
crate t nested.a
crate p nested.a
crate q sub/thin.a three.txt; echo "status $?"
crate qT plain.a one.txt; echo "status $?"
crate x sub/thin.a; echo "status $?"
