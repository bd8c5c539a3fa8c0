# Sourced by the cases: builds, in the current directory, relocatable
# objects for i386 and x86-64 and programs marked with IBT and SHSTK.
set -e
printf 'int f(void) { return 1; }\n' > f.c
printf 'int main(void) { return 0; }\n' > main.c
clang -c -m32 f.c -o i386.o
clang -c -m64 f.c -o x86_64.o
clang -m64 -fuse-ld=lld -Wl,-z,force-ibt -Wl,-z,shstk main.c -o prog64 2>/dev/null
clang -m32 -fuse-ld=lld -Wl,-z,force-ibt -Wl,-z,shstk main.c -o prog32 2>/dev/null
make_elf() { python3 "$CASEDIR/../make_elf.py" "$@"; }
# The ELF header fields that the tool may change.
show_header() {
  for file in "$@"; do
    llvm-readobj -h "$file" | awk -v f="$file" '/Class:|OS\/ABI:|  Type:|Machine:/ { sub(/^ +/, ""); print f ": " $0 }'
  done
}
show_features() { llvm-readobj --notes "$1" | grep 'x86 feature' | sed "s|^ *|$1: |" || echo "$1: no x86 features"; }
set +e
