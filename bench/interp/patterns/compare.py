#!/usr/bin/python3
"""Runs each pattern program of programs/ with zest and its Python twin
(written with re), through the operators benchmark's comparison: median
times, the ratio (zest time / Python time) and whether the outputs agree.

usage: compare.py [BUILD_DIR] [RUNS]
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    path = os.path.join(HERE, "..", "operators", "compare.py")
    spec = importlib.util.spec_from_file_location("operators_compare", path)
    compare = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(compare)
    compare.PROGRAMS = os.path.join(HERE, "programs")
    return compare.main()


if __name__ == "__main__":
    sys.exit(main())
