# Indirect functions, ours and the C library's, through IRELATIVE slots.
. "$CASEDIR/static_link.inc"
for bits in 64 32; do
  clang -m$bits -O0 -fno-builtin -c "$SRC/ifunc.c" -o ifunc$bits.o
  link_static $bits ifunc$bits ifunc$bits.o || echo "link failed"
  run $bits ./ifunc$bits; echo "status $?"
  readobj_warnings ifunc$bits
done
