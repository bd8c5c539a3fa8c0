# Sections no statement of the default script takes go next to their kind:
# code after .text, writable data after .data, uninitialised data after
# .bss, non-allocated sections after .comment; an orphan named like an
# output section joins it.
cat > orphans.s <<'ASM'
  .globl _start
  .section .text,"ax",@progbits
_start: ret
  .section .foo,"ax",@progbits
  .byte 1
  .section .bar,"aw",@progbits
  .byte 2
  .section .baz,"aw",@nobits
  .zero 4
  .section .qux,"",@progbits
  .byte 3
  .section .data,"aw",@progbits
  .byte 4
  .section .bss,"aw",@nobits
  .zero 8
ASM
clang -c orphans.s -o orphans.o
knit -m elf_x86_64 orphans.o -o out; echo "status $?"
llvm-readobj -S out | sed -n 's/^ *Name: \([^ ]*\) .*/\1/p' | grep -v -e '^\.symtab' -e '^\.strtab' -e '^\.shstrtab' | tr '\n' ' '; echo
knit -m elf_x86_64 --orphan-handling=warn orphans.o -o out 2>&1 | grep -e .foo -e .qux; echo "status $?"
knit -m elf_x86_64 --orphan-handling=error orphans.o -o out 2>&1 | grep .baz; test -e out || echo "no output"
