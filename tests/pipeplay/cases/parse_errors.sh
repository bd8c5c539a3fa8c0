. "$CASEDIR/../helpers.sh"
# Nothing could be built: the parser's error and status 1.
run fmx-launch -f nosuch
run fmx-launch -f tonesrc ! ! nullsink
run fmx-launch -f "( tonesrc ! nullsink"
run fmx-launch -f tonesrc ! "video/x-raw,width=(int)wide"
# Partly built: "erroneous pipeline" and status 1.
run fmx-launch -f tonesrc ! nosuch ! nullsink
run fmx-launch -f tonesrc frequency=3 ! nullsink
run fmx-launch -f tonesrc freq=loud ! nullsink
run fmx-launch -f tonesrc freq=99999 ! nullsink
run fmx-launch -f tonesrc ! wavreader ! nullsink
run fmx-launch -f tonesrc ! video/x-raw ! nullsink
run fmx-launch -f nullsrc ! t.
