"""Prints what a linker script decided in an ELF file: the allocated
sections (name, address, size, load address), the program headers with
the sections each holds, and the symbols named on the command line
(value, binding, visibility).  Usage: elf_summary.py FILE [SYMBOL...]"""
import sys

from elftools.elf.elffile import ELFFile


def main():
    with open(sys.argv[1], "rb") as f:
        elf = ELFFile(f)
        segments = list(elf.iter_segments())
        for sec in elf.iter_sections():
            if not sec["sh_flags"] & 2:
                continue
            line = f"section {sec.name} 0x{sec['sh_addr']:x} size 0x{sec['sh_size']:x}"
            for seg in segments:
                if seg["p_type"] == "PT_LOAD" and seg.section_in_segment(sec) and sec["sh_type"] != "SHT_NOBITS":
                    lma = seg["p_paddr"] + sec["sh_offset"] - seg["p_offset"]
                    if lma != sec["sh_addr"]:
                        line += f" load 0x{lma:x}"
            print(line)
        if "--phdrs" in sys.argv:
            for seg in segments:
                flags = "".join(c if seg["p_flags"] & b else "-" for c, b in (("R", 4), ("W", 2), ("X", 1)))
                held = [s.name for s in elf.iter_sections() if s.name and s["sh_flags"] & 2 and seg.section_in_segment(s)]
                print(f"segment {seg['p_type']} off 0x{seg['p_offset']:x} vaddr 0x{seg['p_vaddr']:x} "
                      f"paddr 0x{seg['p_paddr']:x} filesz 0x{seg['p_filesz']:x} memsz 0x{seg['p_memsz']:x} "
                      f"{flags} {' '.join(held)}")
        symtab = elf.get_section_by_name(".symtab")
        for name in sys.argv[2:]:
            if name.startswith("--"):
                continue
            found = symtab.get_symbol_by_name(name) if symtab else None
            if not found:
                print(f"symbol {name} absent")
                continue
            sym = found[0]
            print(f"symbol {name} 0x{sym['st_value']:x} {sym['st_info']['bind'][4:].lower()} "
                  f"{sym['st_other']['visibility'][4:].lower()}")


main()
