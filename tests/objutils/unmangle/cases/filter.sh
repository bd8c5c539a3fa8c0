# Standard input: every name-like word replaced, everything else copied.
unmangle
echo "== strip"
printf '__Z3fooi _Z3fooi\n' | unmangle -_
echo "== no final newline"
printf 'call _Z3fooi' | unmangle
echo
