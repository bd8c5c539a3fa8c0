# p and pv; x gives byte-identical members, xo keeps their dates, xN
# picks the COUNT-th member of a name, --output puts files in a directory.
. "$CASEDIR/../fixtures/objects.sh"
crate rc lib.a one.txt two.txt
crate p lib.a
crate pv lib.a two.txt
mkdir keep && cp one.txt two.txt keep/
touch -d '2001-02-03 04:05:06' one.txt
crate r lib.a one.txt
rm one.txt two.txt
crate x lib.a
cmp one.txt keep/one.txt && cmp two.txt keep/two.txt && echo identical
rm one.txt
crate xo lib.a one.txt
date -u -r one.txt '+%Y-%m-%d %H:%M:%S'
printf 'another one\n' > sub_one && mkdir sub && cp sub_one sub/one.txt
crate q lib.a sub/one.txt
crate t lib.a
crate xN 2 lib.a one.txt
cat one.txt
mkdir out
crate xv --output out/ lib.a two.txt
cat out/two.txt
