# Files that cannot be read: each is an error with status 1.
printf 'int f(void) { return 1; }\n' > f.c
clang -c f.c -o f.o
llvm-ar rc lib.a f.o
echo "plain text" > notes.txt
srcmap -e missing 0x10; echo "missing: $?"
srcmap -e lib.a 0x0; echo "archive: $?"
srcmap -e f.o -j .nosuch 0x0; echo "section: $?"
srcmap -e notes.txt 0x0 2>/dev/null; echo "text: $?"
srcmap -b no-such-target -e f.o 0x0 2>/dev/null; echo "target: $?"
