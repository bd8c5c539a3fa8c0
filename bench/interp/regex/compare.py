#!/usr/bin/python3
"""Runs the pattern benchmarks beside Python's re doing the same work and
prints the time of each and the ratio (Python time / our time).

usage: compare.py BUILD_DIR
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads  # noqa: E402


def best_of(fn, runs=3):
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - t
        best = elapsed if best is None else min(best, elapsed)
    return best * 1000


def python_times(text, lines):
    times = {}
    # Python's backtracking is exponential on the full subject; time it on
    # 24 words and say so.
    small = "ab " * 24 + "!"
    rx = re.compile(workloads.PATHOLOGICAL)
    times["BM_Pathological"] = (best_of(lambda: rx.match(small), 1), "24 words only")
    lit = re.compile(workloads.LITERAL)
    times["BM_LiteralSearch"] = (best_of(lambda: len(lit.findall(text))), "")
    log = re.compile(workloads.LOG_LINE)

    def parse():
        total = 0
        for line in lines:
            m = log.match(line)
            if m:
                total += sum(len(g) for g in m.groups())
        return total

    times["BM_LogLines"] = (best_of(parse), "")
    return times


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    with tempfile.TemporaryDirectory() as tmp:
        text = workloads.large_text()
        lines = workloads.log_lines()
        with open(os.path.join(tmp, "pathological.txt"), "w") as f:
            f.write(workloads.pathological())
        with open(os.path.join(tmp, "large_text.txt"), "w") as f:
            f.write(text)
        with open(os.path.join(tmp, "log_lines.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, ZEST_REGEX_BENCH_DIR=tmp)
        out = subprocess.run([os.path.join(build, "bench/bin/bench_interp_regex"), "--benchmark_format=json"],
                             env=env, check=True, capture_output=True, text=True).stdout
        ours = {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}
        py = python_times(text, lines)
    print("%-18s %12s %12s %8s" % ("workload", "zest ms", "python ms", "ratio"))
    for name, ms in ours.items():
        py_ms, note = py[name]
        print("%-18s %12.2f %12.2f %8.2f %s" % (name, ms, py_ms, py_ms / ms, note))
    # The pathological subject must fail well under a second.
    if ours["BM_Pathological"] >= 1000:
        print("FAIL: the pathological pattern took %.0f ms" % ours["BM_Pathological"])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
