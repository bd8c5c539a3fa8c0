# A static C++ program (exceptions, iostreams, static constructors,
# templates) linked by clang++ with knit as its linker.
SRC="$CASEDIR/../src"
clang++ -static -fuse-ld=lld --ld-path="$(command -v knit)" "$SRC/cxx_program.cc" -o cxx 2>&1 || echo "link failed"
./cxx; echo "status $?"
llvm-readobj --all cxx 2>&1 >/dev/null | grep -i -e warning -e error || true
