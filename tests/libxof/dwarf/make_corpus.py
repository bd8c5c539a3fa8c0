#!/usr/bin/python3
"""Writes fuzz seeds for dwarf_fuzz from the debugging sections of ELF files.

Usage: make_corpus.py OUTDIR ELF...  (the layout is described in fuzz_dwarf.cc)
"""
import os
import struct
import sys

from elftools.elf.elffile import ELFFile

ORDER = ["abbrev", "line", "str", "line_str", "str_offsets", "addr", "ranges", "rnglists"]


def seed(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        data = {}
        for section in elf.iter_sections():
            if section.name.startswith(".debug_"):
                data[section.name[7:]] = section.data()
    out = bytes([0])
    for name in ORDER:
        blob = data.get(name, b"")[:0xffff]
        out += struct.pack("<H", len(blob)) + blob
    return out + data.get("info", b"")


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for path in sys.argv[2:]:
        with open(os.path.join(outdir, os.path.basename(path)), "wb") as f:
            f.write(seed(path))


if __name__ == "__main__":
    main()
