. "$CASEDIR/../helpers.sh"
# An error while prerolling and one while playing both end with status 1.
run fmx-launch -f tonesrc num-buffers=5 ! passthru error-after=1 ! nullsink
run fmx-launch -f tonesrc num-buffers=5 ! passthru error-after=3 ! nullsink
