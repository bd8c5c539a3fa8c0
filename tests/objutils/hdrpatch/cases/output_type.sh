. "$CASEDIR/../fixtures.sh"
cp x86_64.o t.o
hdrpatch --output-type dyn t.o; echo "status $?"
show_header t.o | grep Type
# The machine is already x86-64, but the type still changes.
cp x86_64.o u.o
hdrpatch --output-mach x86_64 --output-type exec u.o; echo "status $?"
show_header u.o | grep Type
# ... and so does the OS/ABI.
cp x86_64.o v.o
hdrpatch --output-mach x86_64 --output-osabi FreeBSD v.o; echo "status $?"
show_header v.o | grep OS/ABI
