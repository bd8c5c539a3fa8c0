# The three layouts: read-only sections count as text under berkeley and
# as data under gor; sysv lists every section.
. "$CASEDIR/../objects.inc"
size x.o y.o
size -G x.o y.o
size --format=sysv y.o
size --format=Gor x.o
