. "$CASEDIR/../helpers.sh"
# An interrupt while a live pipeline plays stops it in order.
start_and_wait_for "^Setting pipeline to PLAYING" fmx-launch -f tonesrc is-live=true ! nullsink
wait_for "^New clock"
kill -INT "$bg_pid"
finish_bg
