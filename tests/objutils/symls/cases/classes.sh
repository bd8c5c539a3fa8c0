# Symbol classes, values and sizes against the symbol tables as pyelftools
# reads them: our objects, a member of the system's C++ library built by
# another compiler (unique globals), and the dynamic symbols of the C
# library.
. "$CASEDIR/../objects.inc"
check() { /usr/bin/python3 "$CASEDIR/../check_classes.py" "$(command -v symls)" "$@" | tail -1 | sed 's/.*symbols, //'; }
for object in kinds.o kinds32.o u.o; do echo "$object: $(check $object)"; done
llvm-ar x "$(clang++ -print-file-name=libstdc++.a)" bitmap_allocator.o
echo "bitmap_allocator.o: $(check bitmap_allocator.o)"
echo "libc -D: $(check "$(clang -print-file-name=libc.so.6)" -D)"
