# Selection, sorting, sizes, radixes and file-name prefixes.
. "$CASEDIR/../objects.inc"
echo "-- -u (32-bit)"; symls -u kinds32.o
echo "-- -g"; symls -g kinds.o
echo "-- --defined-only -n"; symls --defined-only -n kinds32.o
echo "-- -r"; symls -r u.o kinds32.o
echo "-- -p"; symls -p kinds32.o | head -4
echo "-- --size-sort"; symls --size-sort kinds.o
echo "-- --size-sort -S -r"; symls --size-sort -S -r kinds32.o
echo "-- -S -t d"; symls -S -t d kinds32.o | head -4
echo "-- -t o -P"; symls -t o -P kinds32.o | head -3
echo "-- -A"; symls -A kinds32.o u.o | tail -3
echo "-- -A -P"; symls -A -P u.o
echo "-- --ifunc-chars"; symls --ifunc-chars=Ff kinds.o | grep ifunc
echo "-- -a"; symls -a kinds32.o | head -4
