# knit -r joins two objects into one that lld links into a working program.
SRC="$CASEDIR/../src"
clang -c "$SRC/call_helper.c" -o main.o
clang -c "$SRC/twice.c" -o twice.o
knit -m elf_x86_64 -r main.o twice.o -o joined.o; echo "status $?"
llvm-readobj --all joined.o 2>&1 >/dev/null | grep -i -e warning -e error
clang -static -fuse-ld=lld joined.o -o joined && ./joined; echo "run status $?"
# COMDAT groups are kept once and written as groups again.
clang++ -c "$SRC/comdat_a.cc" -o comdat_a.o
clang++ -c "$SRC/comdat_b.cc" -o comdat_b.o
knit -m elf_x86_64 -r comdat_a.o comdat_b.o -o comdat.o; echo "status $?"
llvm-readobj --all comdat.o 2>&1 >/dev/null | grep -i -e warning -e error
llvm-readobj --section-groups comdat.o | grep -e Signature -e "^      \."
clang++ -static -fuse-ld=lld comdat.o -o comdat && ./comdat; echo "run status $?"
