# Link errors: each message, exit status 1, and no output file left.
SRC="$CASEDIR/../src"
clang -g -c "$SRC/undefined.c" -o undefined.o
clang -c "$SRC/twice.c" -o twice.o
cp twice.o again.o
check() { echo "status $?"; test -e out && echo "output left behind"; rm -f out; }
knit -m elf_x86_64 -e main undefined.o -o out > messages 2>&1; status=$?
sed "s|$SRC/||" messages; (exit $status); check
knit -m elf_x86_64 -e main --warn-unresolved-symbols undefined.o -o out > messages 2>&1; status=$?
sed "s|$SRC/||" messages; echo "status $status"; test -e out && echo "output kept"; rm -f out
knit -m elf_x86_64 -e helper twice.o again.o -o out 2>&1; check
knit -m elf_x86_64 -e helper --allow-multiple-definition twice.o again.o -o out 2>&1; echo "status $?"; rm -f out
knit -m elf_x86_64 nosuch.o -o out 2>&1; check
knit -m elf_x86_64 -L. -lnosuch twice.o -o out 2>&1; check
cp twice.o nosuch.a
knit -m elf_x86_64 -L. -lnosuch twice.o -o out 2>&1; check
printf 'SECTIONS { .text : { *(.text) \n' > bad.ld
knit -m elf_x86_64 -T bad.ld twice.o -o out 2>&1; check
knit -m elf_x86_64 twice.o -o twice.o 2>&1; echo "status $?"; test -s twice.o && echo "input kept"
printf 'not an object\n' > junk.o
knit -m elf_x86_64 junk.o -o out 2>&1; check
head -c 300 twice.o > cut.o
knit -m elf_x86_64 -e helper cut.o -o out 2>&1; check
