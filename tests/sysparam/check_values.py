#!/usr/bin/env python3
"""Checks every line of `sysparam -a` against the C library, asked through
Python's os.sysconf, os.confstr and os.pathconf.

The variable table is read from its source (name, constant, kind); the
constants' numbers come from the C library's headers through a small
program compiled with clang, so that names Python does not know are
checked too.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROW = re.compile(r'^\s*\{"([^"]+)", (_(?:SC|CS|PC)_\w+), (KIND_\w+)\},\s*$')
# Values that change from one moment to the next.
VOLATILE = {"_AVPHYS_PAGES"}


def read_table(path):
    rows = []
    with open(path) as f:
        for line in f:
            m = ROW.match(line)
            if m:
                rows.append(m.groups())
    return rows


def constant_numbers(cc, constants):
    """The numbers of the given _SC_/_CS_/_PC_ constants."""
    program = "#include <stdio.h>\n#include <unistd.h>\nint main(void) {\n"
    for c in constants:
        program += f'  printf("%d\\n", (int){c});\n'
    program += "  return 0;\n}\n"
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "constants.c")
        exe = os.path.join(work, "constants")
        with open(src, "w") as f:
            f.write(program)
        subprocess.run([cc, "-fuse-ld=lld", "-o", exe, src], check=True)
        out = subprocess.run([exe], check=True, capture_output=True, text=True)
    return dict(zip(constants, (int(v) for v in out.stdout.split())))


def expected_value(kind, number, unsigned):
    if kind == "KIND_SYSTEM":
        try:
            value = os.sysconf(number)
        except OSError:  # -1 with errno set
            value = -1
        if value == -1:
            # The unsigned limits print as unsigned; others print nothing.
            return str(2**64 - 1) if number in unsigned else ""
        return str(value)
    if kind == "KIND_STRING":
        value = os.confstr(number)
        return "" if value is None else value
    try:
        value = os.pathconf("/", number)
    except OSError:
        return ""
    return "" if value == -1 else str(value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sysparam", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--cc", required=True)
    args = parser.parse_args()

    rows = read_table(args.table)
    if len(rows) != 318:
        print(f"expected 318 rows in {args.table}, read {len(rows)}")
        return 1
    numbers = constant_numbers(args.cc, sorted({c for _, c, _ in rows}))
    unsigned = {numbers["_SC_UINT_MAX"], numbers["_SC_ULONG_MAX"]}

    listing = subprocess.run([args.sysparam, "-a"], check=True,
                             capture_output=True, text=True).stdout
    lines = listing.splitlines()
    if len(lines) != len(rows):
        print(f"sysparam -a printed {len(lines)} lines for {len(rows)} rows")
        return 1
    failures = 0
    for line, (name, constant, kind) in zip(lines, rows):
        shown_name, value = line[:35].rstrip(), line[35:]
        expected = expected_value(kind, numbers[constant], unsigned)
        if shown_name != name:
            print(f"line for {name} names {shown_name!r}")
            failures += 1
        elif name in VOLATILE:
            if not value.isdigit():
                print(f"{name}: {value!r} is not a number")
                failures += 1
        elif value != expected:
            print(f"{name} ({constant}): sysparam {value!r}, C library {expected!r}")
            failures += 1
    print(f"checked {len(rows)} values, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
