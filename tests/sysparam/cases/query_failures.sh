# A failed query or an output that cannot be written exits 3.
sysparam NAME_MAX "$WORK/missing"; echo "status $?"
sysparam -a > /dev/full; echo "status $?"
sysparam LONG_BIT > /dev/full; echo "status $?"
