# Core files: sections from the program headers (loadN, noteN), and the
# command line from the process-information note.
make_core() { /usr/bin/python3 "$CASEDIR/../make_core.py" "$@"; }
make_core 64 core64 ./crash64 one two
make_core 32 core32 ./crash32 three
echo "-- berkeley"; size core64 core32
echo "-- gor, totals"; size -G -t core64 core32
echo "-- sysv"; size -A -x core64
echo "-- not an object or a core file"; printf 'plain text\n' > text.txt; size text.txt 2>&1 | sed 's/^.*size: /size: /'

# Cores the kernel wrote for programs that called abort(): where core_pattern
# sends them elsewhere, a generated core with the same command stands in.
cat > crash.c <<'SRC'
#include <stdlib.h>
int main(void) { abort(); }
SRC
for bits in 64 32; do
  clang -m$bits -fuse-ld=lld crash.c -o crash$bits
  rm -f core core.*
  sh -c "ulimit -c unlimited; ./crash$bits first second" 2>/dev/null
  dumped=$(ls core core.* 2>/dev/null | head -1)
  if [ -n "$dumped" ]; then mv "$dumped" real$bits; else make_core $bits real$bits ./crash$bits first second; fi
  echo "-- real $bits-bit"; size real$bits | grep -o ' (core file.*'
  size -A -x real$bits > sysv$bits.txt
  /usr/bin/python3 - real$bits sysv$bits.txt <<'PY'
import sys
from elftools.elf.elffile import ELFFile
expected = []
with open(sys.argv[1], "rb") as f:
    for i, seg in enumerate(ELFFile(f).iter_segments()):
        if seg["p_type"] == "PT_LOAD":
            expected.append(("load%d" % i, seg["p_memsz"], seg["p_vaddr"]))
        elif seg["p_type"] == "PT_NOTE":
            expected.append(("note%d" % i, seg["p_filesz"], 0))
rows = [l.split() for l in open(sys.argv[2]).read().splitlines()[2:]]
got = [(r[0], int(r[1], 16), int(r[2], 16)) for r in rows if len(r) == 3]
print("sections match the program headers" if got == expected else "MISMATCH %s %s" % (got, expected))
PY
done
