# A member named like the archive being read is not extracted over it.
printf 'member text\n' > x.a
crate rc y.a x.a
mv y.a x.a
crate x x.a
echo "status $?"
crate t x.a
mkdir out
crate x --output out x.a && cat out/x.a
