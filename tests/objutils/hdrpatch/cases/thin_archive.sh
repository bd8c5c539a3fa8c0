# A thin archive names its members' files; each is updated in place.
. "$CASEDIR/../fixtures.sh"
mkdir lib objs
cp x86_64.o objs/a_member_with_a_long_name.o
cp i386.o objs/b.o
llvm-ar rc --thin lib/thin.a objs/a_member_with_a_long_name.o objs/b.o
hdrpatch --output-osabi FreeBSD lib/thin.a; echo "status $?"
show_header objs/a_member_with_a_long_name.o objs/b.o | grep OS/ABI
rm objs/b.o
hdrpatch --output-osabi NetBSD lib/thin.a 2>&1; echo "status $?"
show_header objs/a_member_with_a_long_name.o | grep OS/ABI
