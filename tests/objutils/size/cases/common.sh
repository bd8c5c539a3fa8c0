# --common counts common symbols: a *COM* line under sysv, bss otherwise.
. "$CASEDIR/../objects.inc"
size -A --common x.o
size --common x.o
