#!/usr/bin/python3
"""Writes a small ELF core file, laid out as Linux dumps them.

usage: make_core.py {32|64} OUTPUT COMMAND...

The file has no section headers; its program headers are one note segment
(NT_PRSTATUS for a SIGABRT, NT_PRPSINFO naming COMMAND) and three loadable
segments: code and data that are in the file, and a read-only mapping that
was not dumped (file size 0).
"""
import struct
import sys

NT_PRSTATUS, NT_PRPSINFO = 1, 3
PT_LOAD, PT_NOTE = 1, 4
PF_X, PF_W, PF_R = 1, 2, 4
SIGABRT = 6
PID = 4242


def note(kind, desc):
    name = b"CORE\0"
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    return struct.pack("<III", len(name), len(desc), kind) + pad(name) + pad(desc)


def prstatus(bits):
    size = 336 if bits == 64 else 144
    desc = bytearray(size)
    struct.pack_into("<iiih", desc, 0, SIGABRT, 0, 0, SIGABRT)
    struct.pack_into("<i", desc, 32 if bits == 64 else 24, PID)
    return bytes(desc)


def prpsinfo(bits, command):
    program = command.split()[0].rsplit("/", 1)[-1].encode()[:15]
    args = command.encode()[:79]
    if bits == 64:
        head = struct.pack("<bcbbxxxxQIIiiii", 0, b"R", 0, 0, 0x400600, 0, 0, PID, 1, PID, PID)
    else:
        head = struct.pack("<bcbbIHHiiii", 0, b"R", 0, 0, 0x400600, 0, 0, PID, 1, PID, PID)
    return head + program.ljust(16, b"\0") + args.ljust(80, b"\0")


def main():
    bits, output, command = int(sys.argv[1]), sys.argv[2], " ".join(sys.argv[3:])
    notes = note(NT_PRSTATUS, prstatus(bits)) + note(NT_PRPSINFO, prpsinfo(bits, command))
    base = 0x400000 if bits == 64 else 0x8048000
    # (type, flags, address, contents, memory size)
    segments = [
        (PT_NOTE, 0, 0, notes, len(notes)),
        (PT_LOAD, PF_R | PF_X, base, bytes(range(256)) * 2, 0x200),
        (PT_LOAD, PF_R | PF_W, base + 0x1000, b"\x11" * 0x80, 0x80),
        (PT_LOAD, PF_R, base + 0x3000, b"", 0x1000),
    ]
    ehsize, phsize = (64, 56) if bits == 64 else (52, 32)
    offset = ehsize + phsize * len(segments)
    headers, body = b"", b""
    for kind, flags, addr, data, memsz in segments:
        align = 4 if kind == PT_NOTE else 0x1000
        if bits == 64:
            headers += struct.pack("<IIQQQQQQ", kind, flags, offset, addr, 0, len(data), memsz, align)
        else:
            headers += struct.pack("<IIIIIIII", kind, offset, addr, 0, len(data), memsz, flags, align)
        body += data
        offset += len(data)
    ident = b"\x7fELF" + bytes([2 if bits == 64 else 1, 1, 1]) + b"\0" * 9
    if bits == 64:
        ehdr = ident + struct.pack("<HHIQQQIHHHHHH", 4, 62, 1, 0, ehsize, 0, 0, ehsize, phsize, len(segments), 64, 0, 0)
    else:
        ehdr = ident + struct.pack("<HHIIIIIHHHHHH", 4, 3, 1, 0, ehsize, 0, 0, ehsize, phsize, len(segments), 40, 0, 0)
    with open(output, "wb") as f:
        f.write(ehdr + headers + body)


main()
