#!/usr/bin/python3
"""Packs and unpacks random records under a table of templates with the
engine (through pack_probe) and with Python's struct module, and fails on
the first difference.

  compare_struct.py PACK_PROBE
"""
import random
import struct
import subprocess
import sys

# (our template, struct format, kinds of the values: i = integer in the
# range given, f = float32, d = double, s = bytes of the given length)
TABLE = [
    ("c", "b", [("i", -128, 127)]),
    ("C", "B", [("i", 0, 255)]),
    ("s<", "<h", [("i", -2**15, 2**15 - 1)]),
    ("s>", ">h", [("i", -2**15, 2**15 - 1)]),
    ("S<", "<H", [("i", 0, 2**16 - 1)]),
    ("S>", ">H", [("i", 0, 2**16 - 1)]),
    ("s!", "=h", [("i", -2**15, 2**15 - 1)]),
    ("l<", "<i", [("i", -2**31, 2**31 - 1)]),
    ("l>", ">i", [("i", -2**31, 2**31 - 1)]),
    ("L<", "<I", [("i", 0, 2**32 - 1)]),
    ("L>", ">I", [("i", 0, 2**32 - 1)]),
    ("i", "=i", [("i", -2**31, 2**31 - 1)]),
    ("I!", "=I", [("i", 0, 2**32 - 1)]),
    ("j>", ">i", [("i", -2**31, 2**31 - 1)]),
    ("J<", "<I", [("i", 0, 2**32 - 1)]),
    ("n", ">H", [("i", 0, 2**16 - 1)]),
    ("n!", ">h", [("i", -2**15, 2**15 - 1)]),
    ("v", "<H", [("i", 0, 2**16 - 1)]),
    ("v!", "<h", [("i", -2**15, 2**15 - 1)]),
    ("N", ">I", [("i", 0, 2**32 - 1)]),
    ("N!", ">i", [("i", -2**31, 2**31 - 1)]),
    ("V", "<I", [("i", 0, 2**32 - 1)]),
    ("V!", "<i", [("i", -2**31, 2**31 - 1)]),
    ("f<", "<f", [("f",)]),
    ("f>", ">f", [("f",)]),
    ("d<", "<d", [("d",)]),
    ("d>", ">d", [("d",)]),
    ("F", "=d", [("d",)]),
    ("a7", "7s", [("s", 7)]),
    ("x3 C", "3xB", [("i", 0, 255)]),
    ("N n C a4 d>", ">IHB4sd", [("i", 0, 2**32 - 1), ("i", 0, 2**16 - 1), ("i", 0, 255), ("s", 4), ("d",)]),
    ("(s l)>", ">hi", [("i", -2**15, 2**15 - 1), ("i", -2**31, 2**31 - 1)]),
    ("(L S)< x!4 f<", "<IH2xf", [("i", 0, 2**32 - 1), ("i", 0, 2**16 - 1), ("f",)]),
    ("C3 s> x[d]", ">BBBh8x", [("i", 0, 255)] * 3 + [("i", -2**15, 2**15 - 1)]),
]


def random_value(rng, kind):
    if kind[0] == "i":
        return rng.randint(kind[1], kind[2])
    if kind[0] == "f":
        return struct.unpack("<f", struct.pack("<f", rng.uniform(-1e30, 1e30)))[0]
    if kind[0] == "d":
        return rng.choice([rng.uniform(-1e300, 1e300), rng.uniform(-1, 1), float(rng.randint(-10**6, 10**6))])
    return bytes(rng.randrange(256) for _ in range(kind[1]))


def encode(value):
    if isinstance(value, int):
        return "i:%d" % value
    if isinstance(value, float):
        return "n:" + struct.pack("=d", value).hex()
    return "s:" + value.hex()


def main():
    probe = sys.argv[1]
    rng = random.Random(2026)
    requests, expected = [], []
    for ours, theirs, kinds in TABLE:
        for _ in range(50):
            values = [random_value(rng, kind) for kind in kinds]
            packed = struct.pack(theirs, *values)
            requests.append("pack\t%s\t%s" % (ours, "\t".join(encode(v) for v in values)))
            expected.append(("pack", ours, values, packed.hex()))
            requests.append("unpack\t%s\t%s" % (ours, packed.hex()))
            expected.append(("unpack", ours, values, "\t".join(encode(v) for v in struct.unpack(theirs, packed))))
    answers = subprocess.run([probe], input="\n".join(requests) + "\n", capture_output=True, text=True, check=True)
    lines = answers.stdout.split("\n")
    failures = 0
    for (kind, tmpl, values, want), got in zip(expected, lines):
        if got != want:
            failures += 1
            if failures <= 10:
                print("%s %r of %r: got %s, want %s" % (kind, tmpl, values, got, want))
    checked = len(expected)
    print("%d passed, %d failed" % (checked - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
