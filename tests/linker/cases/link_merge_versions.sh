# Mergeable constants (8 and 16 bytes), wide strings and strings aligned
# past their entry size, kept once; debugging sections in -r output with
# their relocations; default and hidden symbol versions in an archive.
SRC="$CASEDIR/../src"
echo "--- merged constants and strings"
clang -c "$SRC/merge_a.s" -o merge_a.o
clang -c "$SRC/merge_b.s" -o merge_b.o
knit -m elf_x86_64 merge_a.o merge_b.o -o merged; echo "status $?"
llvm-readobj --all merged 2>&1 >/dev/null | grep -i -e warning -e error
/usr/bin/python3 "$SRC/elf_summary.py" merged k1_pi k1_one k2_one k2_e k1_vec k2_vec k1_wide k2_wide k1_al_a k1_al_b k2_al_b |
  grep -v -e '^section \.text' -e '\.got' -e 'iplt'
echo "--- a C program with merged doubles and wide strings"
clang -O1 -c "$SRC/merge_main.c" -o merge_main.o
clang -O1 -c "$SRC/merge_other.c" -o merge_other.o
clang -static --ld-path="$BIN/knit" merge_main.o merge_other.o -o merge_program && ./merge_program
echo "--- debugging sections in -r output"
clang -g -O0 -c "$SRC/merge_main.c" -o debug_main.o
clang -g -O0 -c "$SRC/merge_other.c" -o debug_other.o
knit -m elf_x86_64 -r debug_main.o debug_other.o -o debug_both.o; echo "status $?"
llvm-readobj --all debug_both.o 2>&1 >/dev/null | grep -i -e warning -e error
llvm-readobj -S debug_both.o | sed -n 's/^ *Name: \(\.[a-z_.]*debug[a-z_.]*\) .*/\1/p' | sort | tr '\n' ' '; echo
llvm-dwarfdump --verify debug_both.o | tail -1
clang -static -fuse-ld=lld debug_both.o -o debug_program && ./debug_program
llvm-dwarfdump --verify debug_program | tail -1
llvm-dwarfdump --debug-line debug_program | grep -o 'merge_[a-z]*\.c"' | sort -u
echo "--- symbol versions in an archive"
clang -c "$SRC/versioned.s" -o versioned.o
llvm-ar rcs libversioned.a versioned.o
clang -c "$SRC/call_foo.c" -o call_foo.o
clang -c "$SRC/call_bar.c" -o call_bar.o
clang -static --ld-path="$BIN/knit" call_foo.o -L. -lversioned -o call_foo; echo "status $?"
./call_foo; echo "foo() gave $?"
llvm-nm call_foo | grep -e ' foo' -e ' bar' | sed 's/^[0-9a-f]* //'
knit -m elf_x86_64 -e main call_bar.o -L. -lversioned -o call_bar 2>&1 | sed "s|^.*/knit:|knit:|"; test -e call_bar || echo "no output"
