# ZEST5OPT: only the switches C D I M U d m t w W, and only the first
# switch of each word takes effect.
unset ZEST5LIB ZESTLIB
inc='print "$INC[0]\n"'
ZEST5OPT="-wD" zest -e 'print "-wD: no -D warning\n"' 2>&1
ZEST5OPT="-w -D" zest -e 'print "-w -D: warned\n"' 2>&1
ZEST5OPT="  -Ifirst" zest -e "$inc"
ZEST5OPT="- -Ifirst" zest -e "$inc"
ZEST5OPT="-Ione -Itwo" zest -e "$inc"
for opt in "-x" "-e1" "l" "-w -n"; do
  ZEST5OPT="$opt" zest -e 1 2>&1; echo "status $?"
done
# -T there turns tainting on and ignores the rest; a -T on the command
# line ignores ZEST5OPT altogether.
ZEST5OPT="-T -x" zest -e 'print "tainting\n"'
ZEST5OPT="-x" zest -T -e 'print "ignored\n"'
