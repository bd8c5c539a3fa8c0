# Archive members and the archive index; two files give headings.
. "$CASEDIR/../objects.inc"
llvm-ar rc lib.a kinds32.o u.o
echo "-- bsd"; symls lib.a
echo "-- -s"; symls -s lib.a | head -12
echo "-- -A -g"; symls -A -g lib.a
echo "-- posix"; symls -P lib.a | head -3
echo "-- sysv"; symls -f s lib.a | tail -4
echo "-- two files"; symls lib.a u.o
