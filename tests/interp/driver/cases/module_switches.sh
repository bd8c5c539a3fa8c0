# -M and -m compile use/no statements before the program (which keeps its
# own line numbers); -E enables the version's features; -V loads Config.
bits='BEGIN { printf("%#x ", $^H & 0x6e2) } print "line ", __LINE__, "\n"'
zest -Mstrict -e "$bits"
zest -Mstrict=refs,vars -e "$bits"
zest -M-strict -e "$bits"
zest -mstrict -e "$bits"
ZEST5OPT=-Mstrict zest -e "$bits"
zest -E 'say "say with -E"'
zest -V | head -1
zest -MNo::Such -e 1 2>&1 | head -1 | cut -d'(' -f1
