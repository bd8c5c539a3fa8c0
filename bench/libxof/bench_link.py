"""Links one static C++ program (libstdc++, libc) with libxof's driver and
with ld.lld --threads=1, alternately, and prints the median wall time and
the peak memory of each with their ratios."""
import argparse
import glob
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def measure(command):
    """Wall seconds and peak resident kilobytes of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(command)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(command))
    return elapsed, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    gcc = sorted(glob.glob("/usr/lib/gcc/x86_64-linux-gnu/*"))[-1]
    lib = "/usr/lib/x86_64-linux-gnu"
    with tempfile.TemporaryDirectory() as work:
        obj = os.path.join(work, "program.o")
        subprocess.run(["clang++", "-O1", "-c", args.program, "-o", obj], check=True)
        head = [f"{lib}/crt1.o", f"{lib}/crti.o", f"{gcc}/crtbeginT.o", obj]
        archives = [f"{gcc}/libstdc++.a", f"{gcc}/libgcc.a", f"{gcc}/libgcc_eh.a", f"{lib}/libc.a"]
        tail = [f"{gcc}/crtend.o", f"{lib}/crtn.o"]
        ours = [args.driver, "-o", os.path.join(work, "ours")] + head + archives + tail
        lld = (["ld.lld", "--threads=1", "-static", "-o", os.path.join(work, "lld")] + head +
               ["--start-group"] + archives + ["--end-group"] + tail)
        results = {"libxof": [], "lld": []}
        for _ in range(args.rounds):
            results["libxof"].append(measure(ours))
            results["lld"].append(measure(lld))
    summary = {}
    for name, runs in results.items():
        summary[name] = (statistics.median(r[0] for r in runs), max(r[1] for r in runs))
        print(f"{name:7} median {summary[name][0] * 1000:8.1f} ms  peak {summary[name][1] / 1024:7.1f} MiB")
    print(f"ratio   time {summary['libxof'][0] / summary['lld'][0]:.2f}x  "
          f"memory {summary['libxof'][1] / summary['lld'][1]:.2f}x")


if __name__ == "__main__":
    main()
