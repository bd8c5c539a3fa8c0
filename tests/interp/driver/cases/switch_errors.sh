# Every malformed switch is refused with its own message and a failure status.
while read -r args; do
  printf '%s: ' "$args"
  eval "zest $args" 2>&1
  echo "status $?"
done <<'LIST'
-q
--foo
-wq
-c-
-e
-E
-I
-M -e1
-m -e1
-M=x -e1
-M- -e1
-MFoo:Bar -e1
'-MFoo:Bar qw(x)' -e1
-MFoo::Bar::: -e1
-mFoo::Bar,x -e1
-CX -e1
-C1024 -e1
-C99999999999 -e1
-C01 -e1
-C5x -e1
LIST
