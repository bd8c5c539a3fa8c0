# Archive members pulled by undefined references: a cycle between two
# archives resolves only inside --start-group/--end-group; -u pulls a
# member nothing else needs; --whole-archive takes every member.
obj() { printf '%s\n' "$2" > "$1.c"; clang -c "$1.c" -o "$1.o"; }
obj main 'int f1(void); void _start(void) { f1(); }'
obj f1 'int f2(void); int f1(void) { return f2(); }'
obj f2 'int f3(void); int f2(void) { return f3(); }'
obj f3 'int f3(void) { return 3; }'
obj extra 'int extra(void) { return 4; }'
llvm-ar rc liba.a f1.o f3.o extra.o
llvm-ar rc libb.a f2.o
symbols() { llvm-readobj -s "$1" | sed -n 's/^ *Name: \([a-z_0-9]*\) .*/\1/p' | grep -v '^$' | sort | tr '\n' ' '; echo; }
knit -m elf_x86_64 main.o -L. -la -lb -o out 2>&1; echo "status $?"
knit -m elf_x86_64 main.o -L. --start-group -la -lb --end-group -o out 2>&1; echo "status $?"
symbols out
knit -m elf_x86_64 -u extra main.o -L. --start-group -la -lb --end-group -o out 2>&1; echo "status $?"
symbols out
knit -m elf_x86_64 main.o -L. --whole-archive liba.a --no-whole-archive libb.a -o out --cref 2>&1; echo "status $?"
knit -m elf_x86_64 main.o -L. --start-group -la -lb --end-group --start-group 2>&1; echo "status $?"
