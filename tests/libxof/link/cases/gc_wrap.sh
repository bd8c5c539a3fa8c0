# --gc-sections drops what nothing reaches (and says so), keeps sections
# found through __start_; --wrap sends malloc through __wrap_malloc.
. "$CASEDIR/static_link.inc"
for bits in 64 32; do
  clang -m$bits -O1 -ffunction-sections -c "$SRC/gc.c" -o gc$bits.o
  link_static $bits gc$bits --gc-sections --print-gc-sections --wrap malloc gc$bits.o > removed.txt || echo "link failed"
  grep -c "removing unused section '.text.unused_function' in file 'gc$bits.o'" removed.txt
  grep -c "unused_function" removed.txt
  run $bits ./gc$bits; echo "status $?"
  llvm-readobj --symbols gc$bits | grep -c "Name: unused_function"
  readobj_warnings gc$bits
done
