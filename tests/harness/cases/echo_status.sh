# A shell case: output, standard error, standard input and exit status.
cat
echo "to stderr" >&2
test -d "$WORK" && test "$PWD" = "$WORK" && echo "runs in its work directory"
exit 3
