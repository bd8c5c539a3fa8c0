#!/usr/bin/python3
"""Checks every code point's general category, script, simple and full case
mappings and some binary properties, as printed by ucd_dump, against the Unicode Character
Database files themselves.

  check_against_ucd.py DUMP_PROGRAM [DATA_DIR]

Exit status 77 (skipped) when the database is not installed.
"""
import os
import subprocess
import sys

MAX_CP = 0x10FFFF
# The binary properties ucd_dump prints, in its order.
BINARY = ["Alphabetic", "White_Space", "Uppercase", "Lowercase", "ID_Start", "ID_Continue", "Math",
          "Dash"]


def records(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.partition("#")[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def expected(data):
    gc = ["Cn"] * (MAX_CP + 1)
    upper, title, lower = {}, {}, {}
    range_start = None
    for f in records(os.path.join(data, "UnicodeData.txt")):
        cp = int(f[0], 16)
        if f[1].endswith("First>"):
            range_start = cp
            continue
        for c in range(range_start if f[1].endswith("Last>") else cp, cp + 1):
            gc[c] = f[2]
        range_start = None
        if f[12]:
            upper[cp] = int(f[12], 16)
        if f[13]:
            lower[cp] = int(f[13], 16)
        # An empty title case field means the same as the upper case field.
        if f[14] or f[12]:
            title[cp] = int(f[14] or f[12], 16)
    script = ["Unknown"] * (MAX_CP + 1)
    for f in records(os.path.join(data, "Scripts.txt")):
        lo, _, hi = f[0].partition("..")
        for c in range(int(lo, 16), int(hi or lo, 16) + 1):
            script[c] = f[1]
    simple_fold, full_fold = {}, {}
    for f in records(os.path.join(data, "CaseFolding.txt")):
        cp, status, target = int(f[0], 16), f[1], [int(x, 16) for x in f[2].split()]
        if status in "CS":
            simple_fold[cp] = target[0]
        if status in "CF":
            full_fold[cp] = target
    special = {"upper": {}, "title": {}, "lower": {}}
    for f in records(os.path.join(data, "SpecialCasing.txt")):
        if len(f) > 4 and f[4]:
            continue  # language- or context-dependent
        cp = int(f[0], 16)
        special["lower"][cp] = [int(x, 16) for x in f[1].split()]
        special["title"][cp] = [int(x, 16) for x in f[2].split()]
        special["upper"][cp] = [int(x, 16) for x in f[3].split()]
    binary = {name: bytearray(b"0" * (MAX_CP + 1)) for name in BINARY}
    for name in ("PropList.txt", "DerivedCoreProperties.txt"):
        for f in records(os.path.join(data, name)):
            if len(f) == 2 and f[1] in binary:
                lo, _, hi = f[0].partition("..")
                for c in range(int(lo, 16), int(hi or lo, 16) + 1):
                    binary[f[1]][c] = ord("1")
    flags = [bytes(binary[name][cp] for name in BINARY).decode() for cp in range(MAX_CP + 1)]
    return gc, script, upper, title, lower, simple_fold, full_fold, special, flags


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: check_against_ucd.py DUMP_PROGRAM [DATA_DIR]")
    data = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/unicode"
    if not os.path.isfile(os.path.join(data, "UnicodeData.txt")):
        print("no Unicode Character Database in %s; skipped" % data)
        sys.exit(77)
    gc, script, upper, title, lower, simple_fold, full_fold, special, flags = expected(data)
    dump = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    problems = []
    lines = dump.splitlines()
    if len(lines) != MAX_CP + 1:
        sys.exit("expected %d lines from the dump, got %d" % (MAX_CP + 1, len(lines)))
    for cp, line in enumerate(lines):
        fields = line.split(";")
        fmt = lambda cps: " ".join("%04X" % c for c in cps)
        su, st, sl, sf = upper.get(cp, cp), title.get(cp, cp), lower.get(cp, cp), simple_fold.get(cp, cp)
        want = ["%04X" % cp, gc[cp], script[cp], "%04X" % su, "%04X" % st, "%04X" % sl, "%04X" % sf,
                fmt(special["upper"].get(cp, [su])), fmt(special["title"].get(cp, [st])),
                fmt(special["lower"].get(cp, [sl])), fmt(full_fold.get(cp, [sf])), flags[cp]]
        if fields != want:
            problems.append("U+%04X: got %s, want %s" % (cp, ";".join(fields), ";".join(want)))
    for p in problems[:20]:
        print(p)
    if problems:
        sys.exit("%d code points disagree with the database" % len(problems))
    print("all %d code points agree with the database" % (MAX_CP + 1))


if __name__ == "__main__":
    main()
