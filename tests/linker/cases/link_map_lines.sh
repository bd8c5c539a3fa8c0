# The map file's archive members and common symbols, --warn-common, -y
# and -t: members pulled by a chain of references, commons overridden by
# larger ones and by definitions.
SRC="$CASEDIR/../src"
for f in map_main map_big map_equal map_helper more_with_a_rather_long_member_name; do
  clang -fcommon -O1 -fno-pic -c "$SRC/$f.c" -o $f.o
done
llvm-ar rcs libh.a map_helper.o more_with_a_rather_long_member_name.o
knit -m elf_x86_64 map_main.o map_big.o map_equal.o libh.a -o prog -Map prog.map --warn-common \
  -y helper -y equal_common -t 2>&1 | sed "s|^.*/knit:|knit:|"
sed -n '1,/^Memory Configuration/p' prog.map
llvm-readobj --all prog 2>&1 >/dev/null | grep -i -e warning -e error
echo "--- -t -t names the members too"
knit -m elf_x86_64 map_main.o map_big.o map_equal.o libh.a -o prog2 -t -t 2>&1
echo "--- commons in the other order"
knit -m elf_x86_64 map_equal.o map_big.o map_main.o libh.a -o prog3 --warn-common 2>&1 | sed "s|^.*/knit:|knit:|"
