// A test-only reader of the debugging sections of an ELF file, so the
// DWARF reader's tests need nothing but the file.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "xof_dwarf.h"

struct ElfDebugSections {
  xof_dwarf::DebugSections sections;
  std::vector<uint8_t> file;
  std::list<std::vector<uint8_t>> inflated;  // stable storage for decompressed sections
  bool elf64 = false;
  std::string error;
};

// Reads `path`; on failure `error` says why.
ElfDebugSections read_elf_debug_sections(const std::string& path);
