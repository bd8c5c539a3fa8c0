# Help goes to standard output with status 0; an unknown option prints the
# usage on standard error with status 1; the version text names srcmap.
srcmap -h | head -3
srcmap --help | tail -1
srcmap --bogus 2>err >out
echo "status $?"
grep -c "Usage: srcmap" err
wc -c < out
srcmap -V | head -1
