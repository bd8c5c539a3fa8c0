# Addresses no section holds: "??:0", with the function form and the
# address forms; in a 32-bit object the address is cut to 32 bits.
printf 'int main(void) { return 0; }\nvoid _start(void) { main(); }\n' > p.c
clang -m32 -nostdlib -static -fuse-ld=lld -Wl,-e,_start p.c -o p32
clang -nostdlib -static -fuse-ld=lld -Wl,-e,_start p.c -o p64
srcmap -e p32 0x1234
srcmap -e p32 -f 0x1234
srcmap -e p32 -f -p 0x1234
srcmap -e p32 -a ffffffff00001000
srcmap -e p32 -a -p 0x10
srcmap -e p64 -a -p -f 0x10
