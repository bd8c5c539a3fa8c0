"""Moves the first relocation of an ELF64 object far past its section."""
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
shoff, = struct.unpack_from("<Q", data, 0x28)
shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
for i in range(shnum):
    base = shoff + i * shentsize
    sh_type, = struct.unpack_from("<I", data, base + 4)
    if sh_type == 4:  # SHT_RELA
        offset, = struct.unpack_from("<Q", data, base + 0x18)
        struct.pack_into("<Q", data, offset, 0xFFFFF0)
        break
open(sys.argv[2], "wb").write(data)
