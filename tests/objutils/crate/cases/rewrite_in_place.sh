# Rewriting keeps the archive's inode, permissions and a symbolic link to
# it; after d the file is cut to its new length; deterministic members
# extract with mode 0644.
. "$CASEDIR/../fixtures/objects.sh"
crate rcD lib.a one.txt two.txt three.txt
chmod 640 lib.a
ln -s lib.a link.a
inode=$(stat -c %i lib.a)
crate dD link.a two.txt three.txt
test "$(stat -c %i lib.a)" = "$inode" && echo "same inode"
stat -c '%a %F' lib.a link.a
crate rcD fresh.a one.txt
cmp lib.a fresh.a && echo "no stale tail"
rm one.txt
crate x lib.a
stat -c %a one.txt
ls st* 2>/dev/null || true
