# Every name the system's C++ standard library exports, through the filter:
# LLVM's answers except where ours deliberately differ.
data="$CASEDIR/../../../libxof/demangle/data"
cut -f1 "$data/stdlibcxx_llvm.tsv" | unmangle > ours
awk -F'\t' 'NR == FNR { fixed[$1] = $2; next } { print ($1 in fixed) ? fixed[$1] : $2 }' \
  "$data/differences.tsv" "$data/stdlibcxx_llvm.tsv" > expected
# Where LLVM gives the name back it could not demangle it; ours may.
paste "$data/stdlibcxx_llvm.tsv" ours expected | awk -F'\t' '$1 != $2 && $3 != $4 { print "differs: " $1; bad = 1 } END { print bad ? "FAIL" : "ok" }'
