#!/usr/bin/python3
"""symls beside llvm-nm: the C++ standard library's static archive, and
the demangled dynamic symbols of its shared object.

  bench_symls.py SYMLS [RUNS]

Prints the best wall time of RUNS (default 5) for each tool and the ratio
symls / llvm-nm (below 1 means symls is faster).
"""
import os
import subprocess
import sys
import time


def best_time(command, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            return None
        best = elapsed if best is None else min(best, elapsed)
    return best


def library(name):
    return subprocess.run(["clang++", "-print-file-name=" + name], capture_output=True, text=True).stdout.strip()


def main():
    symls = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    archive = library("libstdc++.a")
    shared = os.path.realpath(library("libstdc++.so"))
    cases = [
        ("archive " + os.path.basename(archive), [symls, archive], ["llvm-nm", archive]),
        ("-C -D " + os.path.basename(shared), [symls, "-C", "-D", shared], ["llvm-nm", "-C", "-D", shared]),
    ]
    print("%-32s %10s %10s %8s" % ("case", "symls (s)", "llvm (s)", "ratio"))
    for name, ours, theirs in cases:
        mine, other = best_time(ours, runs), best_time(theirs, runs)
        if mine is None:
            print("%-32s %10s %10.4f %8s" % (name, "failed", other, "-"))
        else:
            print("%-32s %10.4f %10.4f %8.2f" % (name, mine, other, mine / other))


if __name__ == "__main__":
    main()
