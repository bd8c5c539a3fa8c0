. "$CASEDIR/../helpers.sh"
# -m shows every message the loops see (sorted: the streaming thread and the
# main thread post side by side).  The pipeline's own change to PLAYING is
# among them: its end of stream never overtakes it.
fmx-launch -f -m nullsrc num-buffers=1 ! nullsink silent=true | grep '^Got message' | sed 's/#[0-9]*/#N/' | sort
# -v shows property changes; -X leaves out the listed properties.
fmx-launch -f -v tonesrc num-buffers=2 samplesperbuffer=10 ! nullsink | grep '^/'
fmx-launch -f -v -X last-message tonesrc num-buffers=2 samplesperbuffer=10 ! nullsink | grep -c 'last-message'
true
