#!/usr/bin/env python3
"""Writes a small ELF executable with one PT_NOTE segment holding an x86
feature property, intact or broken in one chosen way.

    make_elf.py KIND OUT [--class 32|64] [--big-endian]
    make_elf.py --all DIR      (every kind in both classes: DIR/KIND.CLASS,
                                and DIR/good.64be)

KINDS: good, no-property, other-note, short-note, align-zero, align-three,
name-overflow, desc-overflow, desc-unaligned, property-size, property-overflow,
phdr-outside, note-outside, bad-version, bad-class, truncated-header,
truncated-phdr, huge-phnum, non-x86.
"""
import argparse
import os
import struct
import sys

PT_NOTE = 4
FEATURE_1_AND = 0xC0000002
IBT_SHSTK = 3


KINDS = ["good", "no-property", "other-note", "short-note", "align-zero", "align-three",
         "name-overflow", "desc-overflow", "desc-unaligned", "property-size", "property-overflow",
         "phdr-outside", "note-outside", "bad-version", "bad-class", "truncated-header",
         "truncated-phdr", "huge-phnum", "non-x86"]


def build(kind, elf_class, big):
    e = ">" if big else "<"
    wide = elf_class == 64
    align = 8 if wide else 4
    header_size, phdr_size = (64, 56) if wide else (52, 32)
    note_offset = header_size + phdr_size

    data_size = 8 if kind == "property-size" else 4
    prop_type = 0xC0000001 if kind == "no-property" else FEATURE_1_AND
    prop = struct.pack(e + "II", prop_type, data_size) + struct.pack(e + "I", IBT_SHSTK) + b"\0" * (data_size - 4)
    prop += b"\0" * (-len(prop) % align)
    if kind == "property-overflow":
        prop = struct.pack(e + "II", FEATURE_1_AND, 0x1000) + b"\0" * (align if wide else 4)
    desc = prop
    desc_size = len(desc)
    if kind == "desc-unaligned":
        desc_size -= 2
    name = b"GNU\0"
    name_size = len(name)
    note_type = 1 if kind == "other-note" else 5
    if kind == "name-overflow":
        name_size = 0xFFFFFFF0
    if kind == "desc-overflow":
        desc_size = 0xFFFFFFF0
    note = struct.pack(e + "III", name_size, desc_size, note_type) + name + desc
    seg_size = len(note)
    if kind == "short-note":
        seg_size = 8
    seg_align = {"align-zero": 0, "align-three": 3}.get(kind, align)
    seg_offset = note_offset
    if kind == "note-outside":
        seg_offset = 0x100000

    ident = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 2 if kind == "bad-version" else 1, 0])
    if kind == "bad-class":
        ident = ident[:4] + b"\x07" + ident[5:]
    ident += b"\0" * 8
    machine = 40 if kind == "non-x86" else (62 if wide else 3)
    phoff = 0x7FFFFFF0 if kind == "phdr-outside" else header_size
    phnum = 0xFFFF if kind == "huge-phnum" else 1
    if wide:
        header = ident + struct.pack(e + "HHIQQQIHHHHHH", 2, machine, 1, 0x401000, phoff, 0, 0,
                                     header_size, phdr_size, phnum, 64, 0, 0)
        phdr = struct.pack(e + "IIQQQQQQ", PT_NOTE, 4, seg_offset, 0, 0, seg_size, seg_size, seg_align)
    else:
        header = ident + struct.pack(e + "HHIIIIIHHHHHH", 2, machine, 1, 0x8049000, phoff, 0, 0,
                                     header_size, phdr_size, phnum, 40, 0, 0)
        phdr = struct.pack(e + "IIIIIIII", PT_NOTE, seg_offset, 0, 0, seg_size, seg_size, 4, seg_align)
    image = header + phdr + note
    if kind == "truncated-header":
        image = image[: header_size - 10]
    if kind == "truncated-phdr":
        image = image[: header_size + 8]
    return image


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", nargs="?", choices=KINDS)
    parser.add_argument("out", nargs="?")
    parser.add_argument("--class", dest="elf_class", type=int, choices=(32, 64), default=64)
    parser.add_argument("--big-endian", action="store_true")
    parser.add_argument("--all", metavar="DIR")
    args = parser.parse_args()
    if args.all:
        os.makedirs(args.all, exist_ok=True)
        outputs = [(f"{kind}.{c}", kind, c, False) for kind in KINDS for c in (32, 64)]
        outputs.append(("good.64be", "good", 64, True))
        for name, kind, elf_class, big in outputs:
            with open(os.path.join(args.all, name), "wb") as f:
                f.write(build(kind, elf_class, big))
        return 0
    if not args.kind or not args.out:
        parser.error("KIND and OUT are needed without --all")
    with open(args.out, "wb") as f:
        f.write(build(args.kind, args.elf_class, args.big_endian))
    return 0


if __name__ == "__main__":
    sys.exit(main())
