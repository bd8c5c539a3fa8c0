# caller names the package of the calling statement, also before any
# package statement; a base class that cannot be found is reported.
zest -e 'sub f { my @c = caller; print "$c[0] $c[2]\n" } f(); package K; main::f();'
zest -e 'require base; package Kid; base->import("No::Such")' 2>&1 | head -1
# caller(0) names subs in full; called from package DB it fills @DB::args,
# which Carp's stack traces show.
zest -e 'sub t { my @c = caller(0); print "$c[3]\n" } t(); package K; sub u { my @c = caller(0); print "$c[3]\n" } u(); my $a = sub { my @c = caller(0); print "$c[3]\n" }; $a->();'
zest -e 'require Carp; sub f { Carp::confess("boom") } f(1, "two")' 2>&1
echo "status $?"
