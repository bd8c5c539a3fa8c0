#!/usr/bin/python3
"""Creating, listing and extracting a large archive with crate and with
LLVM's archiver, on the same files in the same run.

The members come from a large static library of the system (by default
the C library's archive, about 2,000 members).  Each step runs several
times; the best time of each program is kept and the ratio crate/llvm-ar
printed (below 1 means crate is faster).
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time


def best_time(command, cwd, repeat, before=None):
    best = None
    for _ in range(repeat):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--crate", required=True)
    parser.add_argument("--llvm-ar", default="llvm-ar")
    parser.add_argument("--archive", default="/usr/lib/x86_64-linux-gnu/libc.a")
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    args.crate = os.path.abspath(args.crate)  # the steps run in other directories

    with tempfile.TemporaryDirectory(prefix="crate-bench-") as work:
        members_dir = os.path.join(work, "members")
        os.mkdir(members_dir)
        members = subprocess.run([args.llvm_ar, "t", args.archive], check=True,
                                 capture_output=True, text=True).stdout.split()
        subprocess.run([args.llvm_ar, "x", args.archive], cwd=members_dir, check=True)
        print(f"{len(members)} members from {args.archive}")

        tools = {"crate": args.crate, "llvm-ar": args.llvm_ar}
        results = {}
        for name, tool in tools.items():
            archive = os.path.join(work, f"{name}.a")
            out_dir = os.path.join(work, f"out-{name}")

            def remove_archive():
                if os.path.exists(archive):
                    os.unlink(archive)

            def fresh_out_dir():
                shutil.rmtree(out_dir, ignore_errors=True)
                os.mkdir(out_dir)

            create = best_time([tool, "rcs", archive] + members, members_dir, args.repeat, remove_archive)
            listing = best_time([tool, "t", archive], work, args.repeat)
            fresh_out_dir()
            extract = best_time([tool, "x", archive], out_dir, args.repeat, fresh_out_dir)
            results[name] = (create, listing, extract)

        print(f"{'step':10} {'crate s':>10} {'llvm-ar s':>10} {'ratio':>7}")
        for i, step in enumerate(("create", "list", "extract")):
            ours, theirs = results["crate"][i], results["llvm-ar"][i]
            print(f"{step:10} {ours:10.4f} {theirs:10.4f} {ours / theirs:7.2f}")


if __name__ == "__main__":
    main()
