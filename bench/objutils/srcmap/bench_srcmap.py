#!/usr/bin/python3
"""srcmap beside llvm-addr2line: 100,000 addresses from standard input.

  bench_srcmap.py SRCMAP [WORKDIR] [RUNS]

Builds a program of 3,000 functions (with inlined helpers) with clang -g
-O2, draws 100,000 addresses from its code, and times `srcmap -f -i` and
`llvm-addr2line -f -i` answering them, best of RUNS (default 3).
"""
import os
import random
import subprocess
import sys
import tempfile
import time

FUNCTIONS = 3000
ADDRESSES = 100000


def write_program(path):
    with open(path, "w") as f:
        f.write("static inline __attribute__((always_inline)) int mix(int a, int b) {\n  return a * 31 + (b ^ 7);\n}\n")
        for i in range(FUNCTIONS):
            f.write("int f%d(int x) {\n  int s = 0;\n  for (int i = 0; i < x; ++i)\n    s = mix(s, i + %d);\n"
                    "  return s;\n}\n" % (i, i))
        f.write("void _start(void) {\n  for (;;) {\n  }\n}\n")


def text_range(program):
    output = subprocess.run(["llvm-readobj", "--sections", program], capture_output=True, text=True).stdout
    name = None
    for line in output.splitlines():
        line = line.strip()
        if line.startswith("Name: "):
            name = line.split()[1]
        elif name == ".text" and line.startswith("Address: "):
            address = int(line.split()[1], 16)
        elif name == ".text" and line.startswith("Size: "):
            return address, int(line.split()[1])
    raise SystemExit("no .text in " + program)


def best_time(command, stdin, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, input=stdin, stdout=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    srcmap = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp()
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    os.makedirs(work, exist_ok=True)
    source, program = os.path.join(work, "many.c"), os.path.join(work, "many")
    write_program(source)
    subprocess.run(["clang", "-g", "-O2", "-nostdlib", "-static", "-fuse-ld=lld", "-Wl,-e,_start", source, "-o",
                    program], check=True)
    start, size = text_range(program)
    rng = random.Random(1)
    stdin = "".join("%x\n" % (start + rng.randrange(size)) for _ in range(ADDRESSES)).encode()
    mine = best_time([srcmap, "-e", program, "-f", "-i"], stdin, runs)
    other = best_time(["llvm-addr2line", "-e", program, "-f", "-i"], stdin, runs)
    print("%-32s %10s %10s %8s" % ("case", "srcmap (s)", "llvm (s)", "ratio"))
    print("%-32s %10.4f %10.4f %8.2f" % ("100,000 addresses -f -i", mine, other, mine / other))


if __name__ == "__main__":
    main()
