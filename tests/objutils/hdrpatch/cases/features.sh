# The x86 feature property of programs, read back with llvm-readobj.
. "$CASEDIR/../fixtures.sh"
show_features prog64
cp prog64 p64
hdrpatch --disable-x86-feature ibt p64; echo "status $?"
show_features p64
hdrpatch --enable-x86-feature IBT --disable-x86-feature shstk p64; echo "status $?"
show_features p64
cp prog32 p32
hdrpatch --disable-x86-feature shstk --enable-x86-feature lam_u48 p32; echo "status $?"
show_features p32
# The last option for a feature wins.
cp prog64 q
hdrpatch --enable-x86-feature ibt --disable-x86-feature ibt q; echo "status $?"
show_features q
# Nothing to change: the file keeps its bytes.
cp prog64 r
hdrpatch --enable-x86-feature ibt r; echo "status $?"
cmp r prog64 && echo unchanged
# A relocatable file only gets its header checks.
cp x86_64.o s.o
hdrpatch --disable-x86-feature ibt s.o; echo "status $?"
cmp s.o x86_64.o && echo unchanged
