# Sourced by the cases: copies the fixtures the build made into the current
# directory (relocatable objects i386.o and x86_64.o, programs prog32 and
# prog64 marked with IBT and SHSTK) and defines the helpers.
FIXTURES="$BIN/../tests/objutils/hdrpatch/fixtures"
cp "$FIXTURES/i386.o" "$FIXTURES/x86_64.o" "$FIXTURES/prog32" "$FIXTURES/prog64" .
# A hand-made program: crafted KIND.CLASS (see make_elf.py).
crafted() { cp "$FIXTURES/crafted/$1" "$2"; }
# The ELF header fields that the tool may change.
show_header() {
  for file in "$@"; do
    llvm-readobj -h "$file" | awk -v f="$file" '/Class:|OS\/ABI:|  Type:|Machine:/ { sub(/^ +/, ""); print f ": " $0 }'
  done
}
show_features() { llvm-readobj --notes "$1" | grep 'x86 feature' | sed "s|^ *|$1: |" || echo "$1: no x86 features"; }
