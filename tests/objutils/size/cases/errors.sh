# Bad options print the usage with status 1; a file that cannot be
# measured sets the status but the other files are still measured.
. "$CASEDIR/../objects.inc"
size --format=q x.o 2>err; echo "format: $?"; head -2 err
size --radix=7 x.o 2>err; echo "radix: $?"; head -3 err
size -h 2>err >out; echo "-h: $? $(wc -c < out) $(head -1 err)"
size --help | head -1; echo "--help: $?"
echo "not an object" > notes.txt
size missing x.o; echo "missing: $?"
size x.o notes.txt 2>/dev/null; echo "not an object: $?"
size --target=no-such-target x.o 2>/dev/null; echo "target: $?"
