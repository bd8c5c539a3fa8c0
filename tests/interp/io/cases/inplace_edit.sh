# -i edits the files of @ARGV in place: the default output writes the new
# file while the original is kept under the backup name (an extension, or
# a pattern where "*" stands for the name), or removed without one; the
# mode stays; a directory or a missing file is skipped with a warning; the
# default output is STDOUT again once @ARGV runs out.
printf 'abc\naaa\n' > f1
printf 'xa\n' > f2
chmod 640 f2
mkdir bak dir
edit='while (defined($_ = <ARGV>)) { s/a/b/; print; print STDOUT "saw $ARGV: $_" } print "after\n"'
zest -i.bak -e "$edit" f1 f2
echo "status $?"
for f in f1 f1.bak f2 f2.bak; do echo "== $f"; cat $f; done
stat -c '%a %n' f2 f2.bak
zest -i -e "$edit" f1 dir missing 2>&1
ls
zest -i'bak/*.orig' -e "$edit" f2
zest -i'orig_*' -e "$edit" f2
cat f2 bak/f2.orig orig_f2
printf 'abc\naaa\n' > p1
zest -pi.orig -e 's/a/b/' p1
zest -i -ne 'print uc' p1
cat p1 p1.orig
# Without a backup, a file whose replacement cannot be made is kept.
printf 'keep me\n' > k
(ulimit -n 4; zest -i -pe 's/k/K/' k) 2>&1
ls k*
cat k
