#!/usr/bin/python3
"""The work of sprintf_bench.cc with Python's % operator: ns per call."""
import timeit

ARGS = ("widget", 1234, 3.14159, 48879, 12345.678, "left", -42, 0.0001)
WORKLOADS = [
    ("mixed", "%s has %d items costing %.2f (%x) %5.1e %-8s|%05d %g", ARGS),
    ("integers", "%d %5d %-5d %05d %x %X %o %u", (1234, 1234, 1234, -42, 48879, 48879, 48879, 1234)),
    ("floats", "%.2f %.3e %g %10.4f %.0f", (3.14159, 12345.678, 0.0001, 3.14159, 12345.678)),
    ("strings", "%s=%s; %-10s|%10s|%.3s", ("widget", "left", "widget", "left", "widget")),
]

for name, fmt, args in WORKLOADS:
    runs = 300000
    best = min(timeit.repeat("fmt % args", globals={"fmt": fmt, "args": args}, number=runs, repeat=5))
    print(f"{name:10s} {best / runs * 1e9:8.1f} ns")
