# Members of an ordinary archive, with a long member name; a member that
# fails its checks does not stop the others.
. "$CASEDIR/../fixtures.sh"
cp x86_64.o a_member_with_a_long_name.o
cp i386.o b.o
llvm-ar rc lib.a a_member_with_a_long_name.o b.o
hdrpatch --output-osabi FreeBSD lib.a; echo "status $?"
mkdir out && (cd out && llvm-ar x ../lib.a) && show_header out/a_member_with_a_long_name.o out/b.o | grep OS/ABI
hdrpatch --input-mach i386 --output-osabi NetBSD lib.a 2>&1; echo "status $?"
rm -r out && mkdir out && (cd out && llvm-ar x ../lib.a) && show_header out/a_member_with_a_long_name.o out/b.o | grep OS/ABI
# Archives without an index, and with feature options (members keep notes).
llvm-ar rcS plain.a prog64 i386.o
hdrpatch --disable-x86-feature ibt --output-osabi GNU plain.a; echo "status $?"
mkdir out2 && (cd out2 && llvm-ar x ../plain.a) && show_features out2/prog64 && show_header out2/prog64 | grep OS/ABI
