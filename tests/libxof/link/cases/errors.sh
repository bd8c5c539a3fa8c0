# Problems are reported one a line, the run fails and no output is left.
printf 'int missing(void);\nint start(void) { return missing(); }\n' > undefined.c
printf 'int dup = 1;\nint start(void) { return dup; }\n' > dup1.c
printf 'int dup = 2;\n' > dup2.c
printf '.globl start\nstart:\n movl $big, %%eax\n ret\n' > narrow.s
printf '.globl big\n.set big, 0x123456789\n' > big.s
for f in undefined dup1 dup2; do clang -O1 -c $f.c -o $f.o; done
clang -c narrow.s -o narrow.o
clang -c big.s -o big.o
head -c 100 undefined.o > truncated.o
/usr/bin/python3 "$CASEDIR/../src/patch_reloc.py" undefined.o badreloc.o
echo "just text" > text.o
check() {
  xof_link_driver -e start -o out "$@" 2>&1; echo "status $?"
  test -e out && echo "output left behind"
}
check undefined.o
check dup1.o dup2.o
check narrow.o big.o
check truncated.o
check badreloc.o
check text.o
check missing.o
xof_link_driver -o 2>&1; echo "status $?"
