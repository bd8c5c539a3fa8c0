# Inputs that all declare IBT and shadow stacks give a property note and
# PT_GNU_PROPERTY; one input without them drops the note.
for bits in 64 32; do
  clang -m$bits -O1 -fcf-protection=full -c "$CASEDIR/../src/cet.c" -o cet$bits.o
  clang -m$bits -O1 -c "$CASEDIR/../src/tls_other.c" -o plain$bits.o
  xof_link_driver -m$bits -o cet$bits cet$bits.o || echo "link failed"
  llvm-readobj --program-headers --notes cet$bits | grep -e PT_GNU_PROPERTY -e "x86 feature"
  llvm-readobj --all cet$bits 2>&1 >/dev/null | grep -i warning
  xof_link_driver -m$bits -o mixed$bits cet$bits.o plain$bits.o || echo "link failed"
  llvm-readobj --program-headers mixed$bits | grep -c PT_GNU_PROPERTY
done
./cet64; echo "status $?"
