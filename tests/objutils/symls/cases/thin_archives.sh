# Thin archives made by crate: members in other directories, an ordinary
# archive taken in member by member, a thin archive inside a thin one; and
# a thin archive that names a whole archive (as LLVM's archiver writes it),
# whose members are listed too.
cat > a.c <<'SRC'
int fa(void) { return 1; }
SRC
cat > b.c <<'SRC'
int gb;
int fb(void) { return gb; }
SRC
mkdir -p objs lib
clang -c a.c -o objs/a.o
clang -c -m32 b.c -o objs/b.o
crate rc lib/ordinary.a objs/a.o objs/b.o
(cd lib && crate rcT thin.a ../objs/a.o ../objs/b.o)
echo "-- members elsewhere"; symls lib/thin.a; echo "status $?"
echo "-- index"; symls -s lib/thin.a | head -5
(cd lib && crate rcT flat.a ordinary.a && crate rcT outer.a thin.a)
echo "-- ordinary archive inside"; symls -A lib/flat.a; echo "status $?"
echo "-- thin inside thin"; symls -A lib/outer.a; echo "status $?"
(cd lib && llvm-ar rcT whole.a ordinary.a)
echo "-- whole archive named"; symls lib/whole.a; echo "status $?"
echo "-- missing member"; rm objs/a.o; symls lib/thin.a 2>&1 | sed 's/^.*symls: /symls: /'
