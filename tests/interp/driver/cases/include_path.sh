# @INC: -I directories in order (with their existing version
# sub-directories), ZEST5OPT's -I before them, then ZEST5LIB or ZESTLIB,
# the shipped library, and "." unless tainting.  The fixed installation
# directories are left out of the listing.
mkdir -p a/5.14.1 a/x86_64-linux b lib5/5.24.4
list='for $d (@INC) { next if index($d, "/usr/lib/zest5/") == 0; $d = "LIB" if substr($d, -11) eq "/interp/lib"; print " $d" } print "\n"'
unset ZEST5OPT ZEST5LIB ZESTLIB
zest -e "$list"
zest -Ia -I b -e "$list"
ZEST5OPT="-Ib -w" zest -Ia -e "$list"
ZESTLIB=x::y zest -e "$list"
ZEST5LIB=lib5:z ZESTLIB=ignored zest -e "$list"
ZESTLIB=x zest -T -Ia -e "$list"
ZEST5OPT="-T -Ib" ZESTLIB=x zest -e "$list"
