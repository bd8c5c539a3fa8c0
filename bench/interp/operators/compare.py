#!/usr/bin/python3
"""Runs each program of programs/ with zest and its Python twin with
python3, alternately, several times; prints the median time of each and
the ratio (zest time / Python time), and whether the outputs agree.

usage: compare.py [BUILD_DIR] [RUNS]
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")


def timed(argv):
    start = time.perf_counter()
    proc = subprocess.run(argv, capture_output=True, text=True, timeout=600)
    return time.perf_counter() - start, proc


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    zest = os.path.join(build, "bin", "zest")
    if not os.access(zest, os.X_OK):
        print(f"no {zest}: build it first")
        return 1
    names = sorted(f[:-3] for f in os.listdir(PROGRAMS) if f.endswith(".zs"))
    print(f"{'program':<12} {'zest ms':>10} {'python ms':>10} {'ratio':>7}  output")
    for name in names:
        ours = [os.path.join(PROGRAMS, name + ".zs")]
        theirs = [os.path.join(PROGRAMS, name + ".py")]
        zest_times, python_times = [], []
        zest_out = python_out = None
        failure = None
        for _ in range(runs):
            elapsed, proc = timed([zest] + ours)
            if proc.returncode != 0:
                failure = proc.stderr.strip().splitlines()[-1:] or [f"status {proc.returncode}"]
                break
            zest_times.append(elapsed)
            zest_out = proc.stdout
            elapsed, proc = timed(["/usr/bin/python3"] + theirs)
            python_times.append(elapsed)
            python_out = proc.stdout
        if failure:
            print(f"{name:<12} zest failed: {failure[0]}")
            continue
        z = statistics.median(zest_times) * 1000
        p = statistics.median(python_times) * 1000
        same = "same" if zest_out.split() == python_out.split() else "DIFFERENT"
        print(f"{name:<12} {z:>10.1f} {p:>10.1f} {z / p:>7.2f}  {same}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
