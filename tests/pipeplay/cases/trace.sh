. "$CASEDIR/../helpers.sh"
# Nothing is alive before the pipeline is built nor after it is freed.
run fmx-launch -f -q -T tonesrc num-buffers=3 ! tee name=t t. ! queue ! gain ! nullsink t. ! queue ! wavwriter ! nullsink
