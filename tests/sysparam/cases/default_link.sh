# Without -v the `default` link in the helper directory names the
# specification; a text longer than any specification is unknown as a
# whole, never cut down to a valid name.
mkdir helpers
ln -s "$BIN/../tests/bin/sysparam_record_args" helpers/POSIX_V7_LP64_OFF64
export SYSPARAM_DIR="$WORK/helpers"
echo "no link: $(sysparam LONG_BIT | tr -d 0-9)"
ln -s POSIX_V7_LP64_OFF64 helpers/default
sysparam LONG_BIT
ln -sfn POSIX_V7_ILP32_OFF32 helpers/default
echo "native: $(sysparam LONG_BIT | tr -d 0-9)"
ln -sfn POSIX_V7_ILP32_OFFBIGX helpers/default
sysparam LONG_BIT; echo "status $?"
ln -sfn NOT_A_SPEC helpers/default
sysparam LONG_BIT; echo "status $?"
echo "explicit: $(sysparam -v POSIX_V7_ILP32_OFF32 LONG_BIT | tr -d 0-9)"
