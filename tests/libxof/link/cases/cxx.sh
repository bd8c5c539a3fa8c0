# A C++ program (exceptions unwound through .eh_frame_hdr, iostreams,
# static constructors), with a build id.  The 32-bit C++ library is not
# installed, so only x86-64.
. "$CASEDIR/static_link.inc"
clang++ -O1 -c "$SRC/exceptions.cc" -o exceptions.o
link_static 64 exceptions --build-id exceptions.o "$gcc_dir/libstdc++.a" || echo "link failed"
./exceptions; echo "status $?"
llvm-readobj --notes --program-headers exceptions | grep -c -e "Build ID: [0-9a-f]\{40\}" -e PT_GNU_EH_FRAME
llvm-readobj --unwind exceptions | grep -q "fde_count: [1-9]" && echo "frame index filled"
readobj_warnings exceptions
