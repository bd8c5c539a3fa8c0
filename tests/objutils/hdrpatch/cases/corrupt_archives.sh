# Broken archives are reported; nothing is written to them.
. "$CASEDIR/../fixtures.sh"
llvm-ar rc good.a x86_64.o i386.o
cp x86_64.o a_member_with_a_long_name.o
llvm-ar rc long.a x86_64.o a_member_with_a_long_name.o
python3 - <<'PY'
good = open("good.a", "rb").read()
long = open("long.a", "rb").read()
def put(name, data):
    open(name, "wb").write(data)
first = good.index(b"x86_64.o/")
put("cut-header.a", good[: first + 30])
put("bad-fmag.a", good[: first + 58] + b"XX" + good[first + 60:])
put("bad-size.a", good[: first + 48] + b"12x4      " + good[first + 58:])
put("size-past-end.a", good[: first + 48] + b"99999999  " + good[first + 58:])
put("not-elf.a", b"!<arch>\n" + b"text.txt/       0           0     0     644     12        `\nhello world\n")
put("tiny-member.a", b"!<arch>\n" + b"tiny.o/         0           0     0     644     20        `\n\x7fELF" + b"\x02\x01\x01" + b"\0" * 13)
i = long.index(b"//              ")
k = long.index(b"/0 ")
put("no-longnames.a", long[:i] + b"XX" + long[i + 2:])
put("name-past-table.a", long[:k] + b"/9999" + long[k + 5:])
put("only-magic.a", b"!<arch>\n")
put("index-past-end.a", b"!<arch>\n/               0           0     0     0       500       `\n\0\0")
PY
for a in cut-header bad-fmag bad-size size-past-end not-elf tiny-member no-longnames name-past-table only-magic index-past-end; do
  cp $a.a t.a
  hdrpatch --output-osabi FreeBSD t.a > messages 2>&1
  echo "$a: status $?"
  sed "s/t\.a/$a.a/g" messages
  cmp -s t.a $a.a && echo "  untouched" || echo "  changed"
done
