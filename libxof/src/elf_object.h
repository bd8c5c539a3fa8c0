// What the ELF reader keeps about one object.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "internal.h"

namespace xof_internal {

struct ElfObject {
  xof_elf_header_info header = {};
  uint64_t shoff = 0;
  uint64_t phoff = 0;
  uint16_t phentsize = 0;
  // Every section header, index for index (index 0 has no section).
  std::vector<xof_section *> by_index;
  unsigned int symtab_index = 0;
  unsigned int dynsym_index = 0;
  unsigned int symtab_shndx_index = 0;
  unsigned int versym_index = 0;
  unsigned int verdef_index = 0;
  unsigned int verneed_index = 0;
  // Relocation sections applying to each section, by target index.
  std::multimap<unsigned int, unsigned int> reloc_sections;
  // Storage behind the relocation arrays handed out.
  std::vector<std::unique_ptr<std::vector<xof_reloc>>> relocs;
  // Version names by version index, read once.
  bool versions_read = false;
  std::map<unsigned int, std::string> version_names;
  // A core file: the names of the sections made from its program headers,
  // and the command line its process-information note records.
  std::deque<std::string> segment_names;
  std::string core_command;
};

}  // namespace xof_internal
