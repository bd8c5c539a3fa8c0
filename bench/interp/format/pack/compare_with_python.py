#!/usr/bin/python3
"""Pack and unpack of 1M records ("l< S< C a8 d<", one call per record):
the engine (pack_bench) beside Python's struct module doing the same work
with a precompiled struct.Struct("<lHB8sd").

  compare_with_python.py [BUILD_DIR]
"""
import os
import struct
import subprocess
import sys
import time

RECORDS = 1000000


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None or elapsed < best else best
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = subprocess.run([os.path.join(build, "bench", "bin", "pack_bench")], capture_output=True, text=True,
                         check=True).stdout
    ours = dict(line.split() for line in out.splitlines())
    record = struct.Struct("<lHB8sd")
    packed = []

    def pack():
        packed.clear()
        for i in range(RECORDS):
            packed.append(record.pack(i - 500000, i & 0xFFFF, i & 0xFF, b"recordxx", i * 0.5))

    def unpack():
        for data in packed:
            record.unpack(data)

    python_pack = best_of(3, pack)
    python_unpack = best_of(3, unpack)
    for name, theirs in (("pack", python_pack), ("unpack", python_unpack)):
        mine = float(ours[name])
        print("%-6s zest %.3f s   python struct %.3f s   python/zest %.2f" % (name, mine, theirs, theirs / mine))


if __name__ == "__main__":
    main()
