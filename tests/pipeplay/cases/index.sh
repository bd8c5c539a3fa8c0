. "$CASEDIR/../helpers.sh"
# Ten buffers of 1000 samples at 8000 Hz: a key frame every 0.125 s.
run fmx-launch -f -q -i tonesrc num-buffers=10 samplesperbuffer=1000 ! audio/x-raw-int,rate=8000 ! wavwriter ! nullsink
# A writer that received nothing.
run fmx-launch -f -q -i tonesrc num-buffers=0 ! wavwriter ! nullsink
