. "$CASEDIR/../helpers.sh"
# With -e the interrupt forces end of stream on the sources first.
start_and_wait_for "^New clock" fmx-launch -f -e tonesrc is-live=true ! nullsink
kill -INT "$bg_pid"
finish_bg
