# A case whose output differs must fail and show a readable diff.
python3 "$CASEDIR/../golden.py" --bin "$BIN" --case "$CASEDIR/../fixtures/wrong.sh" > report
echo "status $?"
grep -E '^[-+](expected|actual) line$' report
grep -c '^FAIL ' report
