// What the library's own files share: the handle, the target table and
// the helpers for bounds-checked reading.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xof.h"

namespace xof_internal {

// Reports a message through the installed error handler (if any).
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void assertion_failed(const char *what, const char *file, int line);

// Sets the error and returns a value, so failures read as one line.
template <typename T>
T fail(xof_error code, T value) {
  xof_set_error(code);
  return value;
}
inline bool fail(xof_error code) {
  xof_set_error(code);
  return false;
}

// A span of bytes that is known to lie inside the file.
struct Bytes {
  const unsigned char *data = nullptr;
  uint64_t size = 0;

  bool contains(uint64_t offset, uint64_t length) const {
    return offset <= size && length <= size - offset;
  }
  Bytes sub(uint64_t offset, uint64_t length) const { return Bytes{data + offset, length}; }
};

template <typename T>
T read_le(const unsigned char *p) {
  T value;
  memcpy(&value, p, sizeof value);  // x86 hosts only: little-endian in place
  return value;
}

uint64_t read_be(const unsigned char *p, int width);

struct ElfObject;
struct ArchiveData;
struct Target;
struct LinkOutput;

// One loaded symbol table: the symbols and the pointer array callers get.
struct SymbolTable {
  bool loaded = false;
  std::vector<xof_symbol> symbols;
  std::vector<std::string> versions;
  std::deque<std::string> names;   // names a target made up itself
};

}  // namespace xof_internal

// The operations a target provides; null entries mean "not supported".
struct xof_target {
  const char *name;
  xof_flavour flavour;
  unsigned char elf_class;   // 1 or 2 for ELF targets
  uint16_t elf_machine;      // EM_* (0: any machine)
  xof_architecture arch;
  unsigned long mach;
  bool sign_extend_vma;
  bool generic;              // matches any machine, loses to a specific one
  // Recognise ABFD as an object (or core file) of this target; on success
  // the target's private data is attached.
  bool (*object_p)(xof *abfd, xof_format kind);
  // The symbol table of a recognised object; null when there is none.
  long (*get_symtab_upper_bound)(xof *abfd);
  long (*canonicalize_symtab)(xof *abfd, xof_symbol **location);
};

struct xof {
  std::string filename;
  const xof_target *target = nullptr;
  bool target_defaulted = false;   // no target given: any target may read it
  bool target_search = false;      // opened with "plugin": try every target
  xof_format format = XOF_FORMAT_UNKNOWN;
  enum class Direction { none, read, write, both } direction = Direction::none;
  uint32_t flags = 0;

  // The bytes: a mapping of the whole file for top-level handles, a view
  // into the archive's bytes for members, or the in-memory buffer.
  int fd = -1;
  void *mapping = nullptr;
  size_t mapping_size = 0;
  xof_internal::Bytes bytes;
  std::unique_ptr<unsigned char[]> file_copy;   // a small file, read whole
  struct stat file_stat = {};          // of the file, when it was opened
  std::vector<unsigned char> memory;   // in-memory handle contents
  bool writable_memory = false;

  // Archive membership.
  xof *my_archive = nullptr;           // archive this member was read from
  uint64_t header_pos = 0;             // of the member header in my_archive
  uint64_t origin = 0;                 // first byte in the outermost file
  bool has_member_header = false;
  struct stat member_stat = {};
  xof *archive_next = nullptr;         // output member list link
  // Where the bytes really are, for thin archives that name them: the
  // path the file was opened by, or an ordinary archive's path and the
  // member's header position in it.
  std::string open_path;
  bool in_nested_archive = false;
  std::string nested_archive_path;
  uint64_t nested_header_pos = 0;

  // Sections (ELF: one per section header; `first_section` chains the
  // listed ones).
  std::deque<xof_section> all_sections;   // stable addresses, few allocations
  xof_section *first_section = nullptr;
  xof_section *last_section = nullptr;
  unsigned int section_count = 0;

  xof_internal::SymbolTable symtab;
  xof_internal::SymbolTable dynsymtab;
  std::vector<std::unique_ptr<xof_symbol>> extra_symbols;   // make_empty_symbol

  // Line information, made by the DWARF reader on the first lookup.
  std::shared_ptr<void> lines;

  // Format data.
  std::unique_ptr<xof_internal::ElfObject> elf;
  std::unique_ptr<xof_internal::ArchiveData> archive;
  // An output being linked: its link orders and the image xof_close writes.
  std::shared_ptr<xof_internal::LinkOutput> link;
};

namespace xof_internal {

// Targets.
const xof_target *const *all_targets();
const xof_target *default_target();
const xof_target *plugin_target();

// Handles.
xof *new_handle(const char *filename, const xof_target *target);
void free_handle(xof *abfd);
bool map_file(xof *abfd);
// Forget everything a failed recognition attached.
void reset_format_data(xof *abfd);
xof_section *new_section(xof *abfd, const char *name, bool listed);

// ELF.
bool elf_object_p(xof *abfd, xof_format kind);
// The ELF class and machine of the bytes, if they look like ELF.
bool elf_peek(Bytes bytes, unsigned char *elf_class, uint16_t *machine, uint16_t *type);
long elf_canonicalize(xof *abfd, bool dynamic, xof_symbol **location);
long elf_symtab_upper_bound(xof *abfd, bool dynamic);
long elf_get_symtab_upper_bound(xof *abfd);
long elf_canonicalize_symtab(xof *abfd, xof_symbol **location);
long elf_reloc_upper_bound(xof *abfd, xof_section *sec);
// "name@plt" symbols for the entries of the procedure linkage table.
long elf_plt_symbols(xof *abfd, long dynsymcount, xof_symbol **dynsyms, xof_symbol **ret);
long elf_canonicalize_relocs(xof *abfd, xof_section *sec, xof_reloc **relptr, xof_symbol **symbols);

// The raw-binary target (objlib-backends/binary.cc).
bool binary_object_p(xof *abfd, xof_format kind);
long binary_get_symtab_upper_bound(xof *abfd);
long binary_canonicalize_symtab(xof *abfd, xof_symbol **location);

// The one target that reads these bytes as an object, if exactly one does.
const xof_target *target_for_object_bytes(Bytes bytes);

// Archives.
bool archive_p(xof *abfd);
bool archive_write(xof *abfd);

// Linked output.
bool link_write(xof *abfd);

}  // namespace xof_internal
