# A machine of the other class is refused and the file left alone.
. "$CASEDIR/../fixtures.sh"
cp i386.o t32.o
cp x86_64.o t64.o
hdrpatch --output-mach l1om t32.o 2>&1; echo "status $?"
hdrpatch --output-mach i386 t64.o 2>&1; echo "status $?"
hdrpatch --output-mach iamcu t64.o 2>&1; echo "status $?"
hdrpatch --input-mach k1om --output-mach x86_64 t32.o 2>&1; echo "status $?"
cmp i386.o t32.o && cmp x86_64.o t64.o && echo untouched
