. "$CASEDIR/../fixtures.sh"
mkdir dir
: > empty
printf 'just text, not ELF\n' > text
hdrpatch --output-osabi GNU missing dir empty text x86_64.o 2>&1; echo "status $?"
show_header x86_64.o | grep OS/ABI
