. "$CASEDIR/../helpers.sh"
# --quiet leaves out progress, not what was asked for (tags) nor reports.
fmx-launch -f -q tonesrc num-buffers=2 ! tagsetter title=t ! wavwriter ! filesink location=t.wav
run fmx-launch -f -q -t filesrc location=t.wav ! wavreader ! passthru info-after=1 ! nullsink
