#!/usr/bin/python3
"""Checks srcmap against the LLVM tools on one program with line tables.

  check_line_rows.py SRCMAP LLVM_DWARFDUMP LLVM_ADDR2LINE PROGRAM

1. Every address of the line table (`llvm-dwarfdump --debug-line`), read
   from standard input by `srcmap -s`, gives the file and line of the last
   row at that address (with its discriminator).
2. `srcmap -a -f -i -p` at those addresses prints what `llvm-addr2line`
   prints with the same options, except that the object library reports
   no discriminator for the place of an inlined call, and that line 0 of a
   known file prints as "?".
3. An address outside the program gives "??:0" ("?? ??:0" with -f -p).

Exits 77 (skipped) when srcmap finds no line at all: the object library
it runs on does not read line tables yet.
"""
import os
import re
import subprocess
import sys


def run(command, stdin=None):
    return subprocess.run(command, input=stdin, capture_output=True, text=True, check=True).stdout


def rows(dwarfdump, program):
    """Address -> (file basename, line, discriminator) of the last row there."""
    table = {}
    files = []
    version = 0
    result = {}
    for line in run([dwarfdump, "--debug-line", program]).splitlines():
        if line.startswith("debug_line["):
            files = []
        elif re.match(r"\s+version: ", line):
            version = int(line.split(":")[1])
        elif line.startswith("file_names["):
            files.append(None)
        elif re.match(r"\s+name: ", line):
            files[-1] = os.path.basename(line.split('"')[1])
        elif line.startswith("0x"):
            fields = line.split()
            address, number, file_index, discriminator = int(fields[0], 16), int(fields[1]), int(fields[3]), int(fields[5])
            if "end_sequence" in fields:
                continue
            index = file_index if version >= 5 else file_index - 1
            result[address] = (files[index] if 0 <= index < len(files) else "??", number, discriminator)
    return result


def location(name, line, discriminator):
    text = "%s:%s" % (name, line if line else "?")
    return text + (" (discriminator %d)" % discriminator if discriminator else "")


def main():
    srcmap, dwarfdump, addr2line, program = sys.argv[1:5]
    expected = rows(dwarfdump, program)
    addresses = sorted(expected)
    stdin = "".join("%x\n" % a for a in addresses)
    answers = run([srcmap, "-e", program, "-s"], stdin).splitlines()
    if all(a == "??:0" for a in answers):
        print("srcmap finds no line information: the object library does not read it yet")
        return 77
    failures = 0
    for address, answer in zip(addresses, answers):
        want = location(*expected[address])
        if answer != want:
            print("0x%x: srcmap says %r, the line table %r" % (address, answer, want))
            failures += 1
    if len(answers) != len(addresses):
        print("srcmap answered %d of %d addresses" % (len(answers), len(addresses)))
        failures += 1

    arguments = ["%#x" % a for a in addresses]
    ours = run([srcmap, "-e", program, "-a", "-f", "-i", "-p"] + arguments)
    theirs = run([addr2line, "-e", program, "-a", "-f", "-i", "-p"] + arguments)
    theirs = re.sub(r"^( \(inlined by\) .*?) \(discriminator \d+\)$", r"\1", theirs, flags=re.M)
    # A known file with line 0 reads "FILE:?" here.
    theirs = re.sub(r"(?<!\?\?):0$", ":?", theirs, flags=re.M)
    theirs = re.sub(r"^0x0*([0-9a-f]+):", lambda m: "0x%s:" % m.group(1).rjust(len(ours.split(":")[0]) - 2, "0"),
                    theirs, flags=re.M)
    for mine, other in zip(ours.splitlines(), theirs.splitlines()):
        if mine != other:
            print("srcmap -a -f -i -p: %r, llvm-addr2line: %r" % (mine, other))
            failures += 1

    if run([srcmap, "-e", program, "0x1"]) != "??:0\n" or run([srcmap, "-e", program, "-f", "-p", "0x1"]) != "?? ??:0\n":
        print("an unknown address is not ??:0")
        failures += 1
    print("%d addresses, %d failures" % (len(addresses), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
