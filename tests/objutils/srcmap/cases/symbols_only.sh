# Without debugging information the symbols still name the function; the
# file of a global function is unknown and its line is "?".
printf 'int main(void) { return 0; }\nvoid _start(void) { main(); }\n' > p.c
clang -nostdlib -static -fuse-ld=lld -Wl,-e,_start p.c -o p
main=$(symls p | grep ' main$' | cut -d' ' -f1)
srcmap -e p -f "$main"
srcmap -e p -f -p -a "$main" | cut -d: -f2-
