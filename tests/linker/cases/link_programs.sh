# Static C programs linked by clang with knit as its linker: run natively
# (x86-64) and under qemu-i386 (-m32); llvm-readobj finds nothing to
# complain about.
SRC="$CASEDIR/../src"
KNIT=$(command -v knit)
warnings() { llvm-readobj --all "$1" 2>&1 >/dev/null | grep -i -e warning -e error || true; }
for bits in 64 32; do
  clang -m$bits -static -fuse-ld=lld --ld-path="$KNIT" "$SRC/hello.c" -o hello$bits 2>&1 || echo "link failed"
  if [ $bits = 64 ]; then ./hello$bits knit; else qemu-i386 ./hello$bits knit; fi
  echo "status $?"
  warnings hello$bits
done
# Equal strings of SHF_MERGE sections are kept once, debugging sections
# and local symbols reach the output, commons keep their alignment.
clang -g -O1 -c "$SRC/strings_main.c" -o strings_main.o
clang -g -O1 -c "$SRC/strings_other.c" -o strings_other.o
clang -g -static -fuse-ld="lld" --ld-path="$KNIT" strings_main.o strings_other.o -o strings || echo "link failed"
./strings; echo "status $?"
llvm-readobj -p .rodata strings | grep -c "shared string"
llvm-dwarfdump --verify strings | tail -1
llvm-readobj -s strings | grep -A4 "Name: other " | grep -e Binding -e Type
llvm-readobj -s hello64 | grep -A3 "Name: second " | grep Binding
clang -fcommon -c "$SRC/commons.c" -o commons.o
clang -static -fuse-ld=lld --ld-path="$KNIT" commons.o -o commons && ./commons; echo "status $?"
