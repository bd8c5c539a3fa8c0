#!/usr/bin/python3
"""Round trip of a large real archive through crate.

The members of ARCHIVE are unpacked with LLVM's archiver, packed again
with `crate rcs`, and unpacked with `crate x`: every member must come back
byte-identical, and the new archive's symbol index must list exactly the
defined global symbols that pyelftools reads from the members.
"""
import argparse
import collections
import os
import struct
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile
from elftools.common.exceptions import ELFError


def index_of(path):
    """(symbol, member name) pairs of the archive's "/" index."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"!<arch>\n", "not an archive"
    pos = 8
    header = data[pos:pos + 60]
    name = header[:16].rstrip()
    assert name in (b"/", b"/SYM64/"), "no index"
    width = 4 if name == b"/" else 8
    size = int(header[48:58])
    body = data[pos + 60:pos + 60 + size]
    count = int.from_bytes(body[:width], "big")
    offsets = [int.from_bytes(body[width + i * width:width + (i + 1) * width], "big") for i in range(count)]
    names = body[width + count * width:].split(b"\0")[:count]
    # Member names: short "name/" or "/N" into the "//" table.
    pos += 60 + size + (size & 1)
    long_names = b""
    if data[pos:pos + 2] == b"//":
        lsize = int(data[pos + 48:pos + 58])
        long_names = data[pos + 60:pos + 60 + lsize]
    result = collections.Counter()
    for sym, off in zip(names, offsets):
        raw = data[off:off + 16].rstrip()
        if raw.startswith(b"/") and raw[1:].isdigit():
            start = int(raw[1:])
            member = long_names[start:long_names.index(b"/\n", start)]
        else:
            member = raw[:-1] if raw.endswith(b"/") else raw
        result[(sym.decode(), member.decode())] += 1
    return result


def expected_index(directory, members):
    result = collections.Counter()
    for member in members:
        with open(os.path.join(directory, member), "rb") as f:
            try:
                elf = ELFFile(f)
            except ELFError:
                continue
            symtab = elf.get_section_by_name(".symtab")
            if symtab is None:
                continue
            for sym in symtab.iter_symbols():
                bind = sym["st_info"]["bind"]
                if bind not in ("STB_GLOBAL", "STB_WEAK", "STB_LOOS", "STB_GNU_UNIQUE"):
                    continue
                if sym["st_shndx"] == "SHN_UNDEF" or not sym.name:
                    continue
                result[(sym.name, member)] += 1
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--crate", required=True)
    parser.add_argument("--llvm-ar", required=True)
    parser.add_argument("--archive", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="round-trip-") as work:
        source = os.path.join(work, "in")
        again = os.path.join(work, "out")
        os.mkdir(source)
        os.mkdir(again)
        members = subprocess.run([args.llvm_ar, "t", args.archive], check=True,
                                 capture_output=True, text=True).stdout.split()
        if len(members) < 2000 or len(set(members)) != len(members):
            print(f"{args.archive}: needs 2000 distinct members, has {len(set(members))}")
            return 1
        subprocess.run([args.llvm_ar, "x", args.archive], cwd=source, check=True)
        with open(os.path.join(work, "list"), "w") as f:
            f.write("\n".join(members))
        big = os.path.join(work, "big.a")
        subprocess.run([args.crate, "rcs", big, "@" + os.path.join(work, "list")], cwd=source, check=True)
        subprocess.run([args.crate, "x", big], cwd=again, check=True)
        listed = subprocess.run([args.crate, "t", big], check=True, capture_output=True, text=True).stdout.split()
        failures = []
        if listed != members:
            failures.append("the member list differs")
        for member in members:
            with open(os.path.join(source, member), "rb") as a, open(os.path.join(again, member), "rb") as b:
                if a.read() != b.read():
                    failures.append(f"{member} differs after extraction")
        got, want = index_of(big), expected_index(source, members)
        for key in sorted((got - want) + (want - got)):
            failures.append(f"index mismatch: {key} ours {got[key]} pyelftools {want[key]}")
        for line in failures[:20]:
            print(line)
        if failures:
            return 1
        print(f"{len(members)} members, {sum(got.values())} index symbols: identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
