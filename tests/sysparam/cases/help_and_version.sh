# --help and --version count only as the first argument, spelled exactly.
sysparam --help LONG_BIT extra; echo "status $?"
sysparam --version; echo "status $?"
sysparam --hel 2>&1; echo "status $?"
