# Linux and GNU are both 3; names are taken without case.
. "$CASEDIR/../fixtures.sh"
for abi in Linux GNU linux FreeBSD none fenixos; do
  cp x86_64.o t.o
  hdrpatch --output-osabi $abi t.o; echo "$abi: status $?"
  show_header t.o | grep OS/ABI
done
