# Hand-made programs whose notes are intact or broken in one way each: a
# broken one is refused and the file keeps every byte.
. "$CASEDIR/../fixtures.sh"
for kind in good no-property other-note short-note align-zero align-three name-overflow \
    desc-overflow desc-unaligned property-size property-overflow phdr-outside note-outside \
    bad-version bad-class truncated-header truncated-phdr huge-phnum non-x86; do
  for class in 32 64; do
    crafted $kind.$class orig
    cp orig t
    hdrpatch --disable-x86-feature ibt t > messages 2>&1
    status=$?
    cmp -s t orig && what=unchanged || what=changed
    echo "$kind/$class: status $status, $what"
    sed 's/^/  /' messages
  done
done
crafted good.64be be
cp be be2
hdrpatch --disable-x86-feature shstk --output-mach i386 --output-osabi FreeBSD be2 2>&1; echo "status $?"
hdrpatch --disable-x86-feature shstk --output-osabi FreeBSD be2 2>&1; echo "status $?"
show_features be2
show_header be2
