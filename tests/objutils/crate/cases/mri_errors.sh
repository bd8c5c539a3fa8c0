# Errors in a script that is not interactive end it with status 9; a
# missing module in EXTRACT and an unwritable DIRECTORY file do not.
. "$CASEDIR/../fixtures/objects.sh"
crate rc lib.a one.txt
printf 'OPEN lib.a\nEXTRACT nothing.o\nDIRECTORY lib.a (one.txt) no/such/file\nBOGUS\nLIST\n' | crate -M
echo "status $?"
printf 'DELETE one.txt\n' | crate -M; echo "status $?"
printf 'ADDLIB lib.a\n' | crate -M; echo "status $?"
printf 'EXTRACT one.txt\n' | crate -M; echo "status $?"
printf 'OPEN missing.a\n' | crate -M; echo "status $?"
printf 'OPEN one.txt\n' | crate -M; echo "status $?"
printf 'CREATE n.a\nADDMOD missing.o\n' | crate -M; echo "status $?"
printf 'OPEN lib.a\nDELETE two.txt\n' | crate -M; echo "status $?"
ls st* n.a 2>/dev/null || true
crate t lib.a
