#!/usr/bin/env python3
"""Runs one golden case and compares what it printed with what it should.

A case is CASE.sh (run with sh) or any other file run as `RUNNER CASE`.
Beside it: CASE.out (expected standard output, empty when absent),
CASE.err (expected standard error, unchecked when absent), CASE.status
(expected exit status, 0 when absent) and CASE.in (standard input).

The case runs in a fresh temporary directory, with the build's program
directory first on PATH and these variables set: CASEDIR (the directory
holding the case), BIN (the build's program directory), WORK (the
temporary directory itself).  The text @WORK@ in an expected file stands
for that directory.
"""
import argparse
import difflib
import os
import subprocess
import sys
import tempfile


def read_optional(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def show_diff(what, expected, actual):
    exp = expected.decode("utf-8", "replace").splitlines(keepends=True)
    act = actual.decode("utf-8", "replace").splitlines(keepends=True)
    sys.stdout.write(f"--- {what} differs (- expected, + actual)\n")
    sys.stdout.writelines(difflib.unified_diff(exp, act, "expected", "actual"))
    sys.stdout.write("\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runner", nargs=argparse.REMAINDER, default=[])
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    case = os.path.abspath(args.case)
    stem = os.path.splitext(case)[0]
    casedir = os.path.dirname(case)
    if case.endswith(".sh"):
        command = ["sh", case]
    else:
        runner = list(args.runner)
        if runner and not os.path.isabs(runner[0]) and os.path.exists(os.path.join(args.bin, runner[0])):
            runner[0] = os.path.join(args.bin, runner[0])
        command = runner + [case]

    stdin_data = read_optional(stem + ".in")
    expected_out = read_optional(stem + ".out") or b""
    expected_err = read_optional(stem + ".err")
    status_text = read_optional(stem + ".status")
    expected_status = int(status_text.strip()) if status_text else 0

    with tempfile.TemporaryDirectory(prefix="golden-") as work:
        env = dict(os.environ)
        env["PATH"] = args.bin + os.pathsep + env.get("PATH", "")
        env["CASEDIR"] = casedir
        env["BIN"] = args.bin
        env["WORK"] = work
        try:
            result = subprocess.run(
                command, cwd=work, env=env,
                input=stdin_data if stdin_data is not None else b"",
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print(f"FAIL {case}: no answer after {args.timeout} seconds")
            return 1
        marker = work.encode()
        expected_out = expected_out.replace(b"@WORK@", marker)
        if expected_err is not None:
            expected_err = expected_err.replace(b"@WORK@", marker)

    failed = False
    if result.stdout != expected_out:
        show_diff("standard output", expected_out, result.stdout)
        failed = True
    if expected_err is not None and result.stderr != expected_err:
        show_diff("standard error", expected_err, result.stderr)
        failed = True
    if result.returncode != expected_status:
        print(f"--- exit status {result.returncode}, expected {expected_status}")
        failed = True
    if failed:
        if expected_err is None and result.stderr:
            sys.stdout.write("--- standard error was:\n")
            sys.stdout.write(result.stderr.decode("utf-8", "replace"))
        print(f"FAIL {case}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
