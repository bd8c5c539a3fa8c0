# Archive members name their archive; with no file, a.out is measured.
. "$CASEDIR/../objects.inc"
llvm-ar rc lib.a x.o y.o
size lib.a
size -A lib.a | head -3
cp y.o a.out
size
