. "$CASEDIR/../helpers.sh"
run fmx-launch -f tonesrc num-buffers=5 ! nullsink
run fmx-launch -f -q tonesrc num-buffers=5 ! nullsink
