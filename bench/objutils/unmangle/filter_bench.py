#!/usr/bin/env python3
"""Times unmangle and llvm-cxxfilt filtering the same 1,000,000 lines.

The lines hold the C++ standard library's mangled names, alone or inside
a little text, and plain text lines without names. Each tool runs three
times on the same file; the best time of each and their ratio are printed.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

LINES = 1_000_000


def make_input(path, names):
    rng = random.Random(1)
    shapes = ["{}", "  call {}(%rip)", "x = {};", "plain text without a name, {} only half the time"]
    with open(path, "w") as out:
        for i in range(LINES):
            name = names[rng.randrange(len(names))]
            if i % 4 == 3:
                out.write("just words and numbers 12345 here\n")
            else:
                out.write(shapes[rng.randrange(len(shapes))].format(name) + "\n")


def best_time(command, input_path, output_path):
    best = None
    for _ in range(3):
        with open(input_path, "rb") as src, open(output_path, "wb") as dst:
            start = time.perf_counter()
            subprocess.run(command, stdin=src, stdout=dst, check=True)
            elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unmangle", required=True)
    parser.add_argument("--names", required=True)
    parser.add_argument("--llvm", default=shutil.which("llvm-cxxfilt") or "llvm-cxxfilt")
    args = parser.parse_args()
    with open(args.names) as f:
        names = [line.split("\t", 1)[0] for line in f if line.strip()]
    with tempfile.TemporaryDirectory(prefix="unmangle-bench-") as work:
        input_path = os.path.join(work, "input.txt")
        make_input(input_path, names)
        ours = best_time([args.unmangle], input_path, os.path.join(work, "ours.txt"))
        llvm = best_time([args.llvm], input_path, os.path.join(work, "llvm.txt"))
    print(f"unmangle      {ours:8.3f} s for {LINES} lines")
    print(f"llvm-cxxfilt  {llvm:8.3f} s")
    print(f"ratio (unmangle / llvm-cxxfilt): {ours / llvm:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
