. "$CASEDIR/../helpers.sh"
# -m shows every message the loops see (sorted: the streaming thread and the
# main thread post side by side).  The pipeline's own change to PLAYING is
# left out: it can still reach the bus after the end of stream that ends
# the loop (a known race in the state machinery).
fmx-launch -f -m nullsrc num-buffers=1 ! nullsink silent=true | grep '^Got message' | sed 's/#[0-9]*/#N/' |
  grep -v '"pipeline0" (state-changed): FmxMessageState, old-state=(FmxState)paused, new-state=(FmxState)playing' | sort
# -v shows property changes; -X leaves out the listed properties.
fmx-launch -f -v tonesrc num-buffers=2 samplesperbuffer=10 ! nullsink | grep '^/'
fmx-launch -f -v -X last-message tonesrc num-buffers=2 samplesperbuffer=10 ! nullsink | grep -c 'last-message'
true
