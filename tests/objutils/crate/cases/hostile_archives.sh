# Archives written to hurt: extraction stays in the working directory,
# damaged structures are reported with status 1, never a crash.
mkdir work && cd work
/usr/bin/python3 "$CASEDIR/../fixtures/hostile.py"
crate t names.a
crate xv names.a
ls
test ! -e ../x.o && echo "nothing written outside"
for a in past_end.a bad_magic.a long_past.a partial.a; do
  crate t $a
  echo "status $?"
done
crate t index_nowhere.a
crate t index_mid.a
crate x index_mid.a && cat ok.txt
