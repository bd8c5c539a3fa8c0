# Only files whose current values match the given ones are changed.
. "$CASEDIR/../fixtures.sh"
try() {
  cp "$1" t.o; shift
  hdrpatch "$@" t.o 2>&1; echo "status $?"
  cmp -s t.o i386.o && echo unchanged || show_header t.o | grep -E 'Machine|Type|OS/ABI'
}
try i386.o --input-mach i386 --output-osabi FreeBSD
try i386.o --input-mach iamcu --output-osabi FreeBSD
try i386.o --input-type exec --output-type dyn
try i386.o --input-type rel --output-type dyn
try i386.o --input-osabi FreeBSD --output-type dyn
try i386.o --input-osabi none --output-mach iamcu
