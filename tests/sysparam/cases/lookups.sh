# Aliases and _POSIX_ twins answer alike; "--" and an attached -v change
# nothing; the unsigned limits print in full.
same() {
  a=$(sysparam $1) && b=$(sysparam $2) && [ -n "$a" ] && [ "$a" = "$b" ] &&
    echo "$1 = $2" || echo "$1 ($a) differs from $2 ($b)"
}
same VERSION _POSIX_VERSION
same PAGESIZE PAGE_SIZE
same LINK_MAX\ / _POSIX_LINK_MAX\ /
same "-- LONG_BIT" LONG_BIT
same "-vPOSIX_V7_ILP32_OFF32 LONG_BIT" "-v POSIX_V7_ILP32_OFF32 LONG_BIT"
same "-v POSIX_V7_ILP32_OFF32 LONG_BIT" LONG_BIT
sysparam UINT_MAX
sysparam ULONG_MAX
sysparam PATH_MAX /
