# A program placed by a script with MEMORY regions, data statements and
# symbol assignments that it prints; the map file's input-section lines
# and the cross-reference table.
SRC="$CASEDIR/../src"
clang -O1 -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -c "$SRC/freestanding.c" -o fs.o
knit -m elf_x86_64 -T "$SRC/memory.ld" fs.o -o fs -Map fs.map --cref; echo "status $?"
./fs; echo "run status $?"
llvm-readobj --all fs 2>&1 >/dev/null | grep -i -e warning -e error
sed -n '/^Linker script and memory map/,$p' fs.map | sed -e 's/0x0000000000600[0-9a-f]\{3\}/ROM/g' -e 's/ 0x[0-9a-f]\{3\} fs.o/ SIZE fs.o/'
echo "--- overflow"
sed 's/LENGTH = 64K/LENGTH = 16/' "$SRC/memory.ld" > tiny.ld
knit -m elf_x86_64 -T tiny.ld fs.o -o tiny 2>&1; echo "status $?"
if test -e tiny; then echo "output left behind"; fi
