# -r output that lld links into programs that run: C with TLS and
# constructors for both classes, and C++ with a COMDAT group in both
# inputs kept once.
. "$CASEDIR/static_link.inc"
for bits in 64 32; do
  clang -m$bits -O1 -c "$SRC/hello.c" -o hello$bits.o
  clang -m$bits -O1 -c "$SRC/tls_other.c" -o other$bits.o
  xof_link_driver -m$bits -r -o joined$bits.o hello$bits.o other$bits.o
  readobj_warnings joined$bits.o
  clang -m$bits -static -fuse-ld=lld joined$bits.o -o joined$bits && run $bits ./joined$bits ok; echo "status $?"
done
clang++ -O0 -c "$SRC/comdat_a.cc" -o comdat_a.o
clang++ -O0 -c "$SRC/comdat_b.cc" -o comdat_b.o
xof_link_driver -r -o comdat.o comdat_a.o comdat_b.o
readobj_warnings comdat.o
llvm-readobj --sections comdat.o | grep -c "Name: .text._Z6squareIiET_S0_ "
clang++ -fuse-ld=lld comdat.o -o comdat && ./comdat; echo "status $?"
