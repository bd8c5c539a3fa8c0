# caller names the package of the calling statement, also before any
# package statement; a base class that cannot be found is reported.
zest -e 'sub f { my @c = caller; print "$c[0] $c[2]\n" } f(); package K; main::f();'
zest -e 'require base; package Kid; base->import("No::Such")' 2>&1 | head -1
