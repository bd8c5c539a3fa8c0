/*
 * Reads a whole ELF file into memory and fills the DWARF reader's section slots from its section
 * headers. read_elf_debug_sections checks the size and the magic, then picks the 32- or 64-bit
 * layout from the class byte. collect then copies the header table, looks each name up in the
 * string-table section and fills only the slots DebugSections offers for that name. Compressed
 * sections are inflated into out.inflated, whose list elements keep their place as more are added.
 * The first failure sets error and stops; slots filled before it stay.
 */
#include "elf_sections.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

template <class Ehdr, class Shdr>
void collect(ElfDebugSections& out) {
  const std::vector<uint8_t>& file = out.file;
  Ehdr header;
  // The caller has checked that the file holds a 64-bit header, which also covers the smaller
  // 32-bit one.
  std::memcpy(&header, file.data(), sizeof header);
  // The header table must lie inside the file, and the string-table index must name one of its
  // entries.
  if (header.e_shoff + uint64_t(header.e_shnum) * sizeof(Shdr) > file.size() || header.e_shstrndx >= header.e_shnum) {
    out.error = "bad section header table";
    return;
  }
  std::vector<Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Shdr));
  const Shdr& names = sections[header.e_shstrndx];
  for (const Shdr& section : sections) {
    // NOBITS sections have no bytes in the file and are skipped, as are sections running past its
    // end.
    if (section.sh_type == SHT_NOBITS || section.sh_offset + section.sh_size > file.size()) continue;
    std::string name(reinterpret_cast<const char*>(file.data() + names.sh_offset + section.sh_name));
    xof_dwarf::Bytes* slot = out.sections.slot(name);
    if (!slot) continue;
    xof_dwarf::Bytes bytes(file.data() + section.sh_offset, section.sh_size);
    auto kind = xof_dwarf::compression_of(name, section.sh_flags & SHF_COMPRESSED);
    if (kind == xof_dwarf::Compression::none) {
      *slot = bytes;
      continue;
    }
    std::vector<uint8_t>& inflated = out.inflated.emplace_back();
    if (xof_dwarf::decompress(kind, bytes, out.elf64, false, inflated) != xof_dwarf::Status::ok) {
      out.error = "cannot decompress " + name;
      return;
    }
    *slot = inflated;
  }
}

}  // namespace

ElfDebugSections read_elf_debug_sections(const std::string& path) {
  ElfDebugSections out;
  std::ifstream in(path, std::ios::binary);
  // If the file cannot be opened, the vector stays empty and the size check below reports it as
  // not ELF.
  out.file.assign(std::istreambuf_iterator<char>(in), {});
  if (out.file.size() < sizeof(Elf64_Ehdr) || std::memcmp(out.file.data(), ELFMAG, SELFMAG) != 0) {
    out.error = "not an ELF file: " + path;
    return out;
  }
  // Any class other than 64-bit is read with the 32-bit layout.
  out.elf64 = out.file[EI_CLASS] == ELFCLASS64;
  if (out.elf64) collect<Elf64_Ehdr, Elf64_Shdr>(out);
  else collect<Elf32_Ehdr, Elf32_Shdr>(out);
  return out;
}
