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
echo "--- KEEP with --gc-sections"
cat > keep.s <<'ASM'
  .globl _start
  .section .text._start,"ax",@progbits
_start: ret
  .section .text.unused,"ax",@progbits
unused: ret
  .section .keepme,"a",@progbits
  .byte 7
  .section .other,"a",@progbits
  .byte 8
ASM
clang -c keep.s -o keep.o
printf 'ENTRY(_start)\nSECTIONS {\n  .text : { *(.text .text.*) }\n  .kept : { KEEP(*(.keepme)) }\n  .other : { *(.other) }\n}\n' > keep.ld
knit -m elf_x86_64 -T keep.ld --gc-sections --print-gc-sections keep.o -o kept 2>&1; echo "status $?"
llvm-readobj -S kept | sed -n 's/^ *Name: \(\.[a-z]*\) .*/\1/p' | grep -v -e symtab -e strtab | tr '\n' ' '; echo
echo "--- the same program with PHDRS"
knit -m elf_x86_64 -T "$SRC/phdrs.ld" fs.o -o fs_phdrs; echo "status $?"
./fs_phdrs | sed -n 's/^\(answer\|table\[1\]\|counter\)/\1/p'
llvm-readobj --all fs_phdrs 2>&1 >/dev/null | grep -i -e warning -e error
llvm-readobj -l fs_phdrs | sed -n 's/^ *Type: \(PT_[A-Z_]*\).*/\1/p' | tr '\n' ' '; echo
