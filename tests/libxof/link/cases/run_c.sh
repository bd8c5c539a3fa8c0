# C programs with stdio, malloc, TLS (local-exec and initial-exec),
# constructors with priorities and destructors, linked for both classes.
. "$CASEDIR/static_link.inc"
for bits in 64 32; do
  clang -m$bits -O1 -c "$SRC/hello.c" -o hello$bits.o
  clang -m$bits -O1 -fno-pic -c "$SRC/tls_other.c" -o other$bits.o
  link_static $bits hello$bits hello$bits.o other$bits.o || echo "link failed"
  run $bits ./hello$bits static; echo "status $?"
  readobj_warnings hello$bits
done
