# Help on standard output, misuse on standard error with status 1.
hdrpatch -h; echo "status $?"
hdrpatch --version | head -1; echo "status $?"
echo "== no file"
hdrpatch --output-mach i386 2>&1 > /dev/null | head -1
hdrpatch --output-mach i386 2>/dev/null; echo "status $?"
echo "== nothing to change"
hdrpatch --input-mach i386 x.o 2>/dev/null; echo "status $?"
echo "== unknown option"
hdrpatch --frobnicate x.o 2>&1 | head -2
hdrpatch --frobnicate x.o 2>/dev/null; echo "status $?"
echo "== bad values"
hdrpatch --output-mach vax x.o 2>&1; echo "status $?"
hdrpatch --output-type core x.o 2>&1; echo "status $?"
hdrpatch --output-osabi Plan9 x.o 2>&1; echo "status $?"
hdrpatch --enable-x86-feature avx x.o 2>&1; echo "status $?"
echo "== response file"
. "$CASEDIR/../fixtures.sh"
printf -- "--output-osabi 'FreeBSD'\n" > opts
cp x86_64.o t.o
hdrpatch @opts t.o; echo "status $?"
show_header t.o | grep OS/ABI
