// Hands fuzz data to the library as an open file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "xof.h"

// Copies the data into an anonymous in-memory file from memfd_create and hands its descriptor to
// the library. Empty input skips the write, and a short write closes the descriptor and yields
// null.
inline xof *open_fuzz_input(const uint8_t *data, size_t size) {
  int fd = memfd_create("fuzz", 0);
  if (fd < 0) return nullptr;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return nullptr;
  }
  return xof_fdopenr("fuzz.o", nullptr, fd);
}

// Everything a reader of an object looks at.
inline void walk_object(xof *abfd) {
  // Only objects and core files are walked; anything else returns here.
  if (!xof_check_format(abfd, XOF_FORMAT_OBJECT) && !xof_check_format(abfd, XOF_FORMAT_CORE)) return;
  xof_core_file_failing_command(abfd);
  std::vector<unsigned char> buf(64);
  for (xof_section *sec = xof_get_sections(abfd); sec; sec = sec->next) {
    // At most 64 bytes of each section are read, which is all the buffer holds.
    if (sec->size) xof_get_section_contents(abfd, sec, buf.data(), 0, sec->size < 64 ? sec->size : 64);
    uint64_t offset = 0;
    xof_elf_note note;
    // Types 7 and 17 are the ELF note and group section types; their entries are walked until the
    // reader reports no more.
    if (sec->elf.sh_type == 7)
      while (xof_elf_next_note(abfd, sec, &offset, &note) == 1) {
      }
    if (sec->elf.sh_type == 17) {
      uint32_t flags;
      xof_section **members;
      if (xof_elf_group_members(abfd, sec, &flags, &members) >= 0) free(members);
    }
  }
  // The first pass reads the regular symbol table and the second the dynamic one.
  for (int dynamic = 0; dynamic < 2; ++dynamic) {
    long bound = dynamic ? xof_get_dynamic_symtab_upper_bound(abfd) : xof_get_symtab_upper_bound(abfd);
    if (bound <= 0) continue;
    std::vector<xof_symbol *> syms(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1);
    long n = dynamic ? xof_canonicalize_dynamic_symtab(abfd, syms.data()) : xof_canonicalize_symtab(abfd, syms.data());
    for (long i = 0; i < n; ++i) {
      xof_symbol_info info;
      xof_get_symbol_info(abfd, syms[i], &info);
    }
    // Relocations are read only after a regular symbol table that loaded, since they are resolved
    // against those symbols.
    if (dynamic || n < 0) continue;
    for (xof_section *sec = xof_get_sections(abfd); sec; sec = sec->next) {
      long rb = xof_get_reloc_upper_bound(abfd, sec);
      if (rb <= 0) continue;
      std::vector<xof_reloc *> relocs(static_cast<size_t>(rb) / sizeof(xof_reloc *) + 1);
      xof_canonicalize_reloc(abfd, sec, relocs.data(), syms.data());
    }
  }
}
