# Switches on the program's #! line act as on the command line, except
# those that come too late there.
run() { printf '%s\nprint "a"; print "b";\n' "$1" > prog.zs; zest prog.zs 2>&1; echo " status $?"; }
run '#!/usr/bin/zest -l'
run '#!/usr/bin/zest5.24 -w -l'
run '#!/usr/bin/zest'
run '#!/bin/sh -l'
run '#!/usr/bin/zest -Mstrict'
run '#!/usr/bin/zest -mstrict'
run '#!/usr/bin/zest -CS'
run '#!/usr/bin/zest -T'
run '#!/usr/bin/zest -e1'
run '#!/usr/bin/zest -x'
run '#!/usr/bin/zest -q'
# -T there is accepted when the command line had it; -C when it agrees.
printf '#!/usr/bin/zest -T -l\nprint "tainted";\n' > prog.zs; zest -T prog.zs
printf '#!/usr/bin/zest -CS -l\nprint "same -C";\n' > prog.zs; zest -CS prog.zs
# -x skips text up to the #! line; line numbers count from that line.
printf 'mail header\n\n#!/usr/bin/zest -l\nprint __LINE__;\n' > prog.zs; zest -x prog.zs
printf 'no script here\n' > prog.zs; zest -x prog.zs; echo "status $?"
mkdir sub; printf '#!zest\nprint open(F, "<", "prog.zs") ? "in sub\n" : "elsewhere\n";\n' > sub/prog.zs
zest -xsub sub/prog.zs
