. "$CASEDIR/../helpers.sh"
# One tone to two files through a tee and queues (a thread each); the second
# branch doubles the volume.
run fmx-launch -f -q tonesrc volume=0.25 num-buffers=3 samplesperbuffer=500 ! tee name=t \
  t. ! queue ! wavwriter ! filesink location=plain.wav \
  t. ! queue ! gain volume=2 ! wavwriter ! filesink location=louder.wav
/usr/bin/python3 - <<'PY'
import struct, wave
def samples(name):
    with wave.open(name) as w:
        return struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes()))
plain, louder = samples("plain.wav"), samples("louder.wav")
print(len(plain), len(louder), max(abs(2 * a - b) for a, b in zip(plain, louder)) <= 1)
PY
