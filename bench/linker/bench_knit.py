"""Links a static C++ program through clang with knit and with ld.lld
(--threads=1, as knit is single-threaded) as the linker, alternately, and
prints each linker's median wall time, its peak memory and their ratios.
The compile happens once; only the link steps are timed."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def link_command(clang_args):
    """The linker command line clang would run, by asking it (-###)."""
    probe = subprocess.run(["clang++", "-###"] + clang_args, capture_output=True, text=True, check=True)
    lines = [line.strip() for line in probe.stderr.splitlines() if line.startswith(' "')]
    return lines[-1][1:-1].split('" "')


def timed(command):
    started = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(command))
    return time.perf_counter() - started, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--knit", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        obj = os.path.join(work, "program.o")
        subprocess.run(["clang++", "-O1", "-c", args.program, "-o", obj], check=True)
        base = ["-static", "-fuse-ld=lld", obj]
        ours = link_command(base + ["--ld-path=" + os.path.abspath(args.knit), "-o", os.path.join(work, "knit")])
        lld = link_command(base + ["-o", os.path.join(work, "lld")])
        lld.insert(1, "--threads=1")
        runs = {"knit": [], "lld": []}
        for _ in range(args.rounds):
            runs["knit"].append(timed(ours))
            runs["lld"].append(timed(lld))
    summary = {name: (statistics.median(r[0] for r in rs), max(r[1] for r in rs)) for name, rs in runs.items()}
    for name, (seconds, peak) in summary.items():
        print(f"{name:5} median {seconds * 1000:8.1f} ms  peak {peak / 1024:7.1f} MiB")
    print(f"ratio time {summary['knit'][0] / summary['lld'][0]:.2f}x  "
          f"memory {summary['knit'][1] / summary['lld'][1]:.2f}x")


if __name__ == "__main__":
    main()
