. "$CASEDIR/../helpers.sh"
# The sink cannot open its file: PAUSED is refused, the status is 255.
run fmx-launch -f tonesrc num-buffers=1 ! filesink location=no/such/dir/out.raw
