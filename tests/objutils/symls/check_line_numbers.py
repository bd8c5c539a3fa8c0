#!/usr/bin/python3
"""Checks `symls -l` on objects with debugging information.

  check_line_numbers.py SYMLS CASEDIR WORKDIR

Compiles kinds.c (from objects.inc) with -g for 64 bits (DWARF 4) and 32
bits (DWARF 5) and checks the line printed after each symbol: a defined
symbol's declaration line (or the nearest line of its address), an
undefined symbol's first use through a relocation, nothing for common and
thread-local symbols.  Exits 77 (skipped) when symls prints no line at all:
the object library it runs on does not read line tables yet.
"""
import os
import re
import subprocess
import sys

EXPECTED = {
    "data_var": 1, "ro_var": 3, "local_data": 5, "local_bss": 6, "weak_var": 8,
    "local_fn": 11, "weak_fn": 12, "impl": 13, "resolve": 14, "ifunc_fn": 14,
    "old_fn": 16, "versioned@VER_1": 16, "new_fn": 17, "versioned@@VER_2": 17, "ext_fn": 20,
    "undef_var": 20, "weak_undef": 20,
    "bss_var": None, "common_var": None, "tls_var": None,
}


def main():
    symls, casedir, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    script = open(os.path.join(casedir, "objects.inc")).read()
    source = re.search(r"cat > kinds.c <<'SRC'\n(.*?)SRC\n", script, re.S).group(1)
    with open(os.path.join(work, "kinds.c"), "w") as f:
        f.write(source)
    builds = {"kinds.o": ["-gdwarf-4"], "kinds32.o": ["-m32", "-gdwarf-5"]}
    failures = 0
    printed = 0
    for name, flags in builds.items():
        subprocess.run(["clang", "-c", "-g", "-fcommon", "kinds.c", "-o", name] + flags, cwd=work, check=True)
        output = subprocess.run([symls, "-l", name], cwd=work, capture_output=True, text=True, check=True).stdout
        for line in output.splitlines():
            symbol_part, _, place = line.partition("\t")
            symbol = symbol_part.split()[-1]
            if symbol not in EXPECTED:
                continue
            printed += bool(place)
            want = EXPECTED[symbol]
            got = None
            if place:
                path, _, number = place.rpartition(":")
                got = int(number) if path == os.path.join(work, "kinds.c") else place
            if got != want:
                print("%s: %s has %r, expected line %r" % (name, symbol, place, want))
                failures += 1
    if printed == 0:
        print("symls prints no line numbers: the object library does not read line tables yet")
        return 77
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
