# rcs creates the archive (with "creating" when c is missing) and clang
# links against it: natively for x86-64, under qemu-i386 for i386.
. "$CASEDIR/../fixtures/objects.sh"
compile64
compile32
crate rs lib.a a.o b.o
crate rcs lib32.a a32.o b32.o
clang -fuse-ld=lld "$CASEDIR/../fixtures/main.c" lib.a -o prog64
clang -m32 -fuse-ld=lld "$CASEDIR/../fixtures/main.c" lib32.a -o prog32
./prog64
qemu-i386 ./prog32
