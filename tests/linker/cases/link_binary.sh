# Raw files as inputs (-b binary / --format=binary) give their bytes and
# the _binary_NAME_start/_end/_size symbols; --just-symbols (-R) takes
# only the addresses of another file's symbols.
SRC="$CASEDIR/../src"
printf 'hello from a data file\n' > data.txt
clang -c -O1 "$SRC/print_binary.c" -o print.o
echo "--- -b binary in an executable"
clang -static --ld-path="$BIN/knit" print.o -Wl,-b,binary data.txt -Wl,-b,default -o print; echo "status $?"
./print
llvm-readobj --all print 2>&1 >/dev/null | grep -i -e warning -e error
echo "--- --format=binary with -r, then linked by lld"
knit -m elf_x86_64 -r --format=binary data.txt -o data.o; echo "status $?"
llvm-readobj -S data.o | sed -n '/Name: .data/,/Alignment/p' | grep -e Name -e Type -e Size -e SHF_
llvm-nm data.o
clang -static -fuse-ld=lld print.o data.o -o print_lld && ./print_lld
echo "--- -b binary for i386"
clang -m32 -c -O1 "$SRC/print_binary.c" -o print32.o
clang -m32 -static --ld-path="$BIN/knit" print32.o -Wl,--format=binary data.txt -Wl,--format=default -o print32
qemu-i386 ./print32
echo "--- --just-symbols"
clang -c -O1 -fno-pic "$SRC/just_symbols_lib.c" -o lib.o
knit -m elf_x86_64 -Ttext=0x10000000 -Tdata=0x10100000 -e twice lib.o -o lib.elf
clang -c -O1 -fno-pic "$SRC/just_symbols_main.c" -o main.o
knit -m elf_x86_64 -e value_address main.o --just-symbols=lib.elf -o main; echo "status $?"
llvm-nm main | grep -e shared_value -e twice
llvm-objdump -d --no-show-raw-insn main | grep -c -e 0x10100000 -e 10000000
llvm-readobj -S main | grep -c 'Name: .data'
knit -m elf_x86_64 -e value_address main.o -R data.txt -o main2 2>&1 | sed "s|^.*/knit:|knit:|"; test -e main2 || echo "no output"
