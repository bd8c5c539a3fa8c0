# A foreign specification re-executes SYSPARAM_DIR/SPEC with the program
# name, "-v", SPEC and the remaining arguments; a native one is answered
# here; a missing helper exits 4.
mkdir helpers
ln -s "$BIN/../tests/bin/sysparam_record_args" helpers/POSIX_V7_LP64_OFF64
export SYSPARAM_DIR="$WORK/helpers"
sysparam -v POSIX_V7_LP64_OFF64 LONG_BIT
sysparam -vPOSIX_V7_LP64_OFF64 -- PATH_MAX /
echo "native: $(sysparam -v POSIX_V7_ILP32_OFF32 LONG_BIT | tr -d 0-9)"
sysparam -v POSIX_V6_LP64_OFF64 LONG_BIT
echo "status $?"
