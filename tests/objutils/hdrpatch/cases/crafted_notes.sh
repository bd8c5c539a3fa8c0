# Hand-made programs whose notes are intact or broken in one way each: a
# broken one is refused and keeps every byte; the others go on.
. "$CASEDIR/../fixtures.sh"
LC_ALL=C
export LC_ALL
mkdir orig work
cp "$FIXTURES"/crafted/*.32 "$FIXTURES"/crafted/*.64 orig/
cp orig/* work/
cd work
hdrpatch --disable-x86-feature ibt $(ls | sort) 2>&1; echo "status $?"
for f in $(ls | sort); do
  cmp -s $f ../orig/$f && echo "$f: unchanged" || echo "$f: changed"
done
show_features good.32
show_features good.64
cd ..
crafted good.64be be
hdrpatch --disable-x86-feature shstk --output-mach i386 --output-osabi FreeBSD be 2>&1; echo "status $?"
hdrpatch --disable-x86-feature shstk --output-osabi FreeBSD be 2>&1; echo "status $?"
show_features be
show_header be
