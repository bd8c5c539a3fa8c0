# Radixes 8, 10 and 16: berkeley keeps its decimal or octal total column
# and the "dec" heading under hexadecimal.
. "$CASEDIR/../objects.inc"
size -o y.o
size --radix=16 -B y.o
size -x -A x.o
size -d -G y.o
size --radix=8 -G y.o
