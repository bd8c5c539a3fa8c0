. "$CASEDIR/../helpers.sh"
# Save a pipeline, load it back (XML mode) with overrides, and run it.
run fmx-launch -f -q -o saved.xml tonesrc num-buffers=4 samplesperbuffer=100 ! wavwriter ! filesink location=first.wav
test -e first.wav && echo "saving ran the pipeline"
run pipeplay -f -q saved.xml
run pipeplay -f -q saved.xml tonesrc0.num-buffers=2 filesink0.location=second.wav nosuch.freq=3
/usr/bin/python3 -c '
import wave
for name in ("first.wav", "second.wav"):
    with wave.open(name) as w:
        print(name, w.getnframes())'
# The saved file describes the same pipeline when saved again.
run pipeplay -f -q -o again.xml saved.xml
cmp saved.xml again.xml && echo "saved twice alike"
