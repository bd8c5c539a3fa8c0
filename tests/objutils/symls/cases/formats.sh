# The four formats, on a 64-bit and a 32-bit object.
. "$CASEDIR/../objects.inc"
symls kinds.o
symls -f sysv kinds32.o
symls -P kinds.o
symls --format=just-symbols u.o
symls -j kinds32.o | head -3
