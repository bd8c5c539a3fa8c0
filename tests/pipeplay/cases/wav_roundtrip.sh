. "$CASEDIR/../helpers.sh"
# A 1 kHz tone at half volume, 8000 Hz mono, 4 buffers of 1000 samples, with tags.
run fmx-launch -f -q tonesrc freq=1000 volume=0.5 num-buffers=4 samplesperbuffer=1000 \
  ! audio/x-raw-int,rate=8000,channels=1 ! tagsetter title="A tone" artist=Flowmix date=2024-05-06 \
  ! wavwriter ! filesink location=tone.wav
/usr/bin/python3 - <<'PY'
import math, struct, wave
with wave.open("tone.wav") as w:
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
    samples = struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes()))
worst = max(abs(s - round(0.5 * 32767 * math.sin(2 * math.pi * 1000 * n / 8000))) for n, s in enumerate(samples))
print("largest deviation", worst)
PY
# Read back: the format and the tags come out with -t.
run fmx-launch -f -t filesrc location=tone.wav ! wavreader ! nullsink
