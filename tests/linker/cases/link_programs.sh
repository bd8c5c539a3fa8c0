# Static C and C++ programs linked by clang with knit as its linker: run
# natively (x86-64) and under qemu-i386 (-m32); llvm-readobj finds nothing
# to complain about.
SRC="$CASEDIR/../src"
KNIT=$(command -v knit)
warnings() { llvm-readobj --all "$1" 2>&1 >/dev/null | grep -i -e warning -e error || true; }
for bits in 64 32; do
  clang -m$bits -static -fuse-ld=lld --ld-path="$KNIT" "$SRC/hello.c" -o hello$bits 2>&1 || echo "link failed"
  if [ $bits = 64 ]; then ./hello$bits knit; else qemu-i386 ./hello$bits knit; fi
  echo "status $?"
  warnings hello$bits
done
clang++ -static -fuse-ld=lld --ld-path="$KNIT" "$SRC/cxx_program.cc" -o cxx 2>&1 || echo "link failed"
./cxx; echo "status $?"
warnings cxx
