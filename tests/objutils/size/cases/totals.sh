# -t adds one (TOTALS) line for berkeley and gor, none for sysv.
. "$CASEDIR/../objects.inc"
size -t x.o y.o
size -G --totals x.o y.o
size -A -t y.o | tail -3
