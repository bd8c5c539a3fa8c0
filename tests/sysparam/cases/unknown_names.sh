# Unknown variables and specifications exit 2 with their own messages.
sysparam NO_SUCH_VAR; echo "status $?"
sysparam link_max; echo "status $?"
sysparam -v NO_SUCH_SPEC LONG_BIT; echo "status $?"
sysparam -vPOSIX_V7_LP64 LONG_BIT; echo "status $?"
sysparam -v "" LONG_BIT; echo "status $?"
