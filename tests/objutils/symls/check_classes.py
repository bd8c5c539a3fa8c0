#!/usr/bin/python3
"""Checks symls's symbol classes against the ELF symbol tables as
pyelftools reads them.

  check_classes.py SYMLS FILE [-D]

`symls -P -p -a` (posix format, table order, every symbol) must list the
symbols of the table (.symtab, or .dynsym with -D) in order, each with its
value and size, and a class letter that agrees with the symbol's binding,
type and section: undefined, common and absolute symbols; weak ones
(W/w, V/v for objects); ifuncs (i); unique globals (u); and for the rest
the section's flags: code (T), writable without contents (B), writable (D),
read-only (R); lower case for locals.
"""
import subprocess
import sys

from elftools.elf.elffile import ELFFile
from elftools.elf.constants import SH_FLAGS


def expected_class(elf, symbol):
    bind = symbol["st_info"]["bind"]
    kind = symbol["st_info"]["type"]
    shndx = symbol["st_shndx"]
    if shndx == "SHN_UNDEF":
        if bind == "STB_WEAK":
            return "v" if kind == "STT_OBJECT" else "w"
        return "U"
    if shndx == "SHN_COMMON":
        return "C"
    if kind in ("STT_GNU_IFUNC", "STT_LOOS"):  # type 10, as this pyelftools names it
        return "i"
    if bind == "STB_WEAK":
        return "V" if kind == "STT_OBJECT" else "W"
    if bind in ("STB_GNU_UNIQUE", "STB_LOOS"):  # binding 10
        return "u"
    if shndx == "SHN_ABS":
        letter = "a"
    else:
        flags = elf.get_section(shndx)["sh_flags"]
        section_type = elf.get_section(shndx)["sh_type"]
        if flags & SH_FLAGS.SHF_EXECINSTR:
            letter = "t"
        elif not flags & SH_FLAGS.SHF_ALLOC:
            letter = "n"
        elif flags & SH_FLAGS.SHF_WRITE:
            letter = "b" if section_type == "SHT_NOBITS" else "d"
        else:
            letter = "r"
    return letter.upper() if bind == "STB_GLOBAL" else letter


def main():
    symls, path = sys.argv[1], sys.argv[2]
    dynamic = "-D" in sys.argv[3:]
    with open(path, "rb") as f:
        elf = ELFFile(f)
        table = elf.get_section_by_name(".dynsym" if dynamic else ".symtab")
        expected = []
        for index, symbol in enumerate(table.iter_symbols()):
            if index == 0:
                continue
            kind = symbol["st_info"]["type"]
            # Section and file symbols are debugging symbols of the table.
            letter = "-" if kind in ("STT_SECTION", "STT_FILE") else expected_class(elf, symbol)
            expected.append((symbol.name, letter, symbol["st_value"], symbol["st_size"]))
    command = [symls, "-P", "-p", "-a", "--without-symbol-versions"] + (["-D"] if dynamic else []) + [path]
    lines = subprocess.run(command, capture_output=True, text=True, check=True).stdout.splitlines()
    failures = 0
    if len(lines) != len(expected):
        print("symls listed %d symbols, the table has %d" % (len(lines), len(expected)))
        failures += 1
    for line, (name, letter, value, size) in zip(lines, expected):
        # posix: NAME CLASS [VALUE [SIZE]]
        if letter == "-":
            continue
        words = line.split()
        got_letter = words[1] if len(words) > 1 else "?"
        if words[0] != name.split("@")[0] or got_letter != letter:
            print("%s: symls says %r, expected %s %s" % (name, line, name, letter))
            failures += 1
            continue
        if letter not in "Uwv":
            got_value = int(words[2], 16)
            got_size = int(words[3], 16) if len(words) > 3 else 0
            if got_value != value or got_size != size:
                print("%s: value/size %x/%x, expected %x/%x" % (name, got_value, got_size, value, size))
                failures += 1
    print("%d symbols, %d failures" % (len(expected), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
