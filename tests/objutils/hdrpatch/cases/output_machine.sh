# i386 relocatable to x86-64: only e_machine changes (byte 19: 3 -> 62).
. "$CASEDIR/../fixtures.sh"
cp i386.o t.o
hdrpatch --output-mach x86_64 t.o; echo "status $?"
cmp -l i386.o t.o
show_header t.o
# The same machine again: nothing to do, nothing written.
cp x86_64.o u.o
hdrpatch --output-mach x86-64 u.o; echo "status $?"
cmp u.o x86_64.o && echo unchanged
