. "$CASEDIR/../helpers.sh"
# The end of stream never arrives (passthru swallows it): a second interrupt
# during the wait still stops the pipeline instead of ending the process.
start_and_wait_for "^New clock" fmx-launch -f -e tonesrc is-live=true ! passthru drop-eos=true ! nullsink
kill -INT "$bg_pid"
wait_for "^Waiting for EOS"
kill -INT "$bg_pid"
finish_bg
