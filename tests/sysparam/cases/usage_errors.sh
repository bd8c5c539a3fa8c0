# Each malformed command line prints the usage text and exits 2.
for args in "" "-v" "-v POSIX_V7_ILP32_OFF32" "PATH_MAX" "ARG_MAX /" \
            "CS_PATH /" "-a / extra" "LONG_BIT x y" "ARG_MAX --help" "--"; do
  echo "== sysparam $args"
  sysparam $args 2>&1
  echo "status $?"
done
