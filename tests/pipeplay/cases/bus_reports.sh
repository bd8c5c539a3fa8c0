. "$CASEDIR/../helpers.sh"
# Warnings and info messages are shown and the run goes on; EOS from the
# middle of the pipeline ends it. Each is raised at the third buffer, while
# playing (the sink holds the first buffer until then).
run fmx-launch -f -q tonesrc num-buffers=5 ! passthru warning-after=3 ! nullsink
run fmx-launch -f tonesrc num-buffers=5 ! passthru info-after=3 ! nullsink
run fmx-launch -f tonesrc num-buffers=50 ! passthru eos-after=3 ! nullsink
