# An MRI script using every command, read from a file (not a terminal).
. "$CASEDIR/../fixtures/objects.sh"
crate rcD other.a two.txt three.txt
crate rcD lib.a one.txt
cat > script <<'END'
* build a new library
CREATE new.a
ADDMOD one.txt, three.txt ; a comment
addlib other.a (two.txt)
ADDLIB other.a
LIST
DELETE three.txt
REPLACE one.txt
VERBOSE
DIRECTORY other.a (three.txt) listing
VERBOSE
FULLDIR
HELP
SAVE
OPEN lib.a
CLEAR
ADDMOD two.txt
SAVE
OPEN new.a
EXTRACT two.txt
END
END
crate -M < script
echo "status $?"
crate t new.a
crate t lib.a
cat listing | cut -c 1-20,39-
cat two.txt
ls st* 2>/dev/null || true
