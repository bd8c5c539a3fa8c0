#!/bin/sh
# Rebuilds stdlibcxx_llvm.tsv: every mangled name the system's C++ standard
# library exports (versions cut off), with LLVM's demangling of it.
set -eu
lib=${1:-/usr/lib/x86_64-linux-gnu/libstdc++.so.6}
here=$(dirname "$0")
llvm-nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep '^_Z' | LC_ALL=C sort -u > "$here/names.tmp"
llvm-cxxfilt < "$here/names.tmp" | paste "$here/names.tmp" - > "$here/stdlibcxx_llvm.tsv"
rm -f "$here/names.tmp"
