// Feeding a libxof handle's sections to the DWARF reader, and answering
// the handle's line queries.
#include "handle_lines.h"

#include <elf.h>

#include <cstring>

namespace xof_dwarf {
namespace {

// Relocatable i386 objects keep addends in the bytes they patch.
bool uses_implicit_addends(xof* abfd) {
  // False whenever the ELF header cannot be read, so such objects take their addends from the
  // relocation entries alone.
  xof_elf_header_info header;
  return xof_elf_get_header_info(abfd, &header) && (header.e_machine == EM_386 || header.e_machine == EM_IAMCU);
}

// Builds a value from SIZE bytes, with byte 0 most significant when big-endian; bytes 01 02 read
// as 0x0102 big-endian and 0x0201 little-endian.
uint64_t read_patch(const uint8_t* p, unsigned size, bool big_endian) {
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= uint64_t(p[i]) << (big_endian ? (size - 1 - i) * 8 : i * 8);
  return value;
}

// The inverse of read_patch; only the low SIZE bytes of VALUE are written.
void write_patch(uint8_t* p, unsigned size, uint64_t value, bool big_endian) {
  for (unsigned i = 0; i < size; ++i) p[i] = uint8_t(value >> (big_endian ? (size - 1 - i) * 8 : i * 8));
}

bool is_big_endian(xof* abfd) {
  xof_elf_header_info header;
  return xof_elf_get_header_info(abfd, &header) && header.ei_data == ELFDATA2MSB;
}

bool is_elf64(xof* abfd) { return xof_get_arch_size(abfd) == 64; }

}  // namespace

std::unique_ptr<HandleLines> HandleLines::open(xof* abfd) {
  std::unique_ptr<HandleLines> lines(new HandleLines(abfd));
  uint32_t flags = xof_get_file_flags(abfd);
  // Only objects with relocations that are neither executables nor dynamic objects get placed
  // sections and relocated debugging data.
  lines->relocatable_ = (flags & XOF_HAS_RELOC) && !(flags & (XOF_EXEC_P | XOF_DYNAMIC));
  lines->sections_.big_endian = is_big_endian(abfd);
  // Placement has to come before the sections are loaded, because relocate adds base_of to each
  // symbol's value.
  if (lines->relocatable_) {
    lines->place_sections();
    long storage = xof_get_symtab_upper_bound(abfd);
    if (storage > 0) {
      // The extra entry starts null, so the table stays null-terminated; on failure it is emptied
      // and relocate then does nothing.
      lines->symbols_.assign(storage / sizeof(xof_symbol*) + 1, nullptr);
      if (xof_canonicalize_symtab(abfd, lines->symbols_.data()) < 0) lines->symbols_.clear();
    }
  }
  for (xof_section* section = xof_get_sections(abfd); section; section = section->next) lines->load_section(section);
  Status status = lines->info_.load(lines->sections_);
  // status_ may already hold a section's load failure; it keeps the first problem met, so the
  // reader's status only fills an empty one.
  if (lines->status_ == Status::ok) lines->status_ = status;
  return lines;
}

// In a relocatable object every section starts at 0; give each allocated
// one its own addresses so that lookups can tell them apart.
void HandleLines::place_sections() {
  // Worked example: with next at 0x1005 and alignment_power 4, next rounds up to 0x1010; a section
  // of size 0x20 then leaves next at 0x1030.
  xof_vma next = 0x1000;
  for (xof_section* section = xof_get_sections(abfd_); section; section = section->next) {
    if (!(section->flags & XOF_SEC_ALLOC)) continue;
    // An alignment_power of 32 or more is treated as alignment 1.
    xof_vma align = section->alignment_power < 32 ? xof_vma(1) << section->alignment_power : 1;
    next = (next + align - 1) & ~(align - 1);
    bases_[section] = next;
    // An empty section still takes one byte, so no two placed sections share a base.
    next += section->size ? section->size : 1;
  }
}

xof_vma HandleLines::base_of(const xof_section* section) const {
  auto found = bases_.find(section);
  // Sections that were never placed (unallocated ones, or any section of a non-relocatable object)
  // use their own vma.
  return found != bases_.end() ? found->second : section->vma;
}

void HandleLines::load_section(xof_section* section) {
  Bytes* slot = sections_.slot(section->name);
  // A null slot means the reader has no use for a section of this name.
  if (!slot || section->size == 0) return;
  const unsigned char* data = xof_section_data(abfd_, section);
  if (!data) return;
  Bytes bytes(data, section->size);
  Compression kind = compression_of(section->name, section->elf.sh_flags & SHF_COMPRESSED);
  bool relocate_it = relocatable_ && (section->flags & XOF_SEC_RELOC);
  // A section that needs neither decompression nor relocation goes into its slot exactly as
  // xof_section_data returns it.
  if (kind == Compression::none && !relocate_it) {
    *slot = bytes;
    return;
  }
  // A list, so that adding a copy never moves the earlier copies that other slots already refer
  // to.
  std::vector<uint8_t>& copy = owned_.emplace_back();
  // With Compression::none this just copies the bytes, which gives relocate a writable buffer.
  Status status = decompress(kind, bytes, is_elf64(abfd_), sections_.big_endian, copy);
  if (status != Status::ok) {
    if (status_ == Status::ok) status_ = status;
    owned_.pop_back();
    return;
  }
  // Relocation comes after decompression because relocation addresses are offsets into the
  // uncompressed bytes, checked against copy's size below.
  if (relocate_it) relocate(section, copy);
  *slot = copy;
}

// Applies the absolute relocations of a debugging section: symbol value
// (with its section's placement) plus addend.
void HandleLines::relocate(xof_section* section, std::vector<uint8_t>& bytes) {
  if (symbols_.empty()) return;
  long storage = xof_get_reloc_upper_bound(abfd_, section);
  if (storage <= 0) return;
  std::vector<xof_reloc*> relocs(storage / sizeof(xof_reloc*) + 1, nullptr);
  long count = xof_canonicalize_reloc(abfd_, section, relocs.data(), symbols_.data());
  bool implicit = uses_implicit_addends(abfd_);
  for (long i = 0; i < count; ++i) {
    const xof_reloc* reloc = relocs[i];
    // PC-relative relocations are skipped; only absolute ones are applied.
    if (!reloc || !reloc->howto || reloc->howto->pc_relative) continue;
    unsigned size = reloc->howto->size;
    // Only 4- or 8-byte fields lying wholly inside the section are patched; the bound is written
    // as a difference so that address plus size cannot overflow.
    if ((size != 4 && size != 8) || reloc->address > bytes.size() || size > bytes.size() - reloc->address) continue;
    uint8_t* place = bytes.data() + reloc->address;
    uint64_t value = 0;
    if (reloc->sym_ptr_ptr && *reloc->sym_ptr_ptr) {
      const xof_symbol* symbol = *reloc->sym_ptr_ptr;
      // Undefined or missing symbols contribute 0.
      if (!xof_is_und_section(symbol->section)) value = symbol->value + base_of(symbol->section);
    }
    uint64_t addend = reloc->addend;
    // A zero addend means the addend is stored in the patched bytes: 0x10 stored there, with a
    // symbol value of 0x4 in a section placed at 0x1000, becomes 0x1014.
    if (implicit && addend == 0) addend = read_patch(place, size, sections_.big_endian);
    write_patch(place, size, value + addend, sections_.big_endian);
  }
}

namespace {

// The function symbol of SECTION that covers OFFSET, and the file symbol
// before it, for objects whose debugging information names no function.
bool function_from_symbols(xof_section* section, xof_symbol** symbols, xof_vma offset, const char** filename,
                           const char** function) {
  if (!symbols) return false;
  const xof_symbol* best = nullptr;
  const char* best_file = nullptr;
  const char* file = nullptr;
  for (xof_symbol** p = symbols; *p; ++p) {
    const xof_symbol* symbol = *p;
    // A file symbol sets the current file for the symbols that follow it in table order.
    if (symbol->flags & XOF_SYM_FILE) {
      file = symbol->name;
      continue;
    }
    if (symbol->section != section || (symbol->flags & (XOF_SYM_SECTION_SYM | XOF_SYM_DEBUGGING))) continue;
    unsigned type = symbol->elf_info & 0xf;
    // The symbol type is the low four bits of the ELF st_info byte.
    if (type != STT_FUNC && type != STT_NOTYPE && type != STT_GNU_IFUNC) continue;
    // A symbol of size 0 covers every offset from its value upward; a sized one covers only value
    // to value plus size.
    if (symbol->value > offset || (symbol->elf_size && offset - symbol->value >= symbol->elf_size)) continue;
    // The covering symbol that starts highest wins; on a tie the earlier one stays.
    if (!best || symbol->value > best->value) {
      best = symbol;
      // Only a local symbol is tied to the file symbol before it; a global one gives no file.
      best_file = (symbol->flags & XOF_SYM_LOCAL) ? file : nullptr;
    }
  }
  if (!best) return false;
  *function = best->name;
  if (!*filename) *filename = best_file;
  return true;
}

// An empty view becomes null, so callers see an absent name, not an empty one.
const char* c_string(std::string_view view) { return view.empty() ? nullptr : view.data(); }

}  // namespace

bool HandleLines::nearest_line(xof_section* section, xof_symbol** symbols, xof_vma offset, const char** filename,
                               const char** function, unsigned int* line, unsigned int* discriminator) {
  *filename = nullptr;
  *function = nullptr;
  *line = 0;
  if (discriminator) *discriminator = 0;
  // next_frame_ 0 makes inliner_info report nothing until a lookup succeeds.
  next_frame_ = 0;
  frames_.clear();
  // The lookup uses the placed address (base plus offset), while the symbol fallback works on the
  // raw section offset.
  if (info_.lookup(base_of(section) + offset, frames_)) {
    // Frame 0 is answered here, so inliner_info starts at frame 1.
    next_frame_ = 1;
    const Frame& frame = frames_.front();
    *filename = c_string(frame.file);
    *function = c_string(frame.function);
    *line = frame.line;
    if (discriminator) *discriminator = frame.discriminator;
    // Only the function name comes from the symbols here; a file name from the debugging
    // information is kept.
    if (!*function) function_from_symbols(section, symbols, offset, filename, function);
    return true;
  }
  // Without debugging information the symbols still name the function.
  return function_from_symbols(section, symbols, offset, filename, function);
}

bool HandleLines::inliner_info(const char** filename, const char** function, unsigned int* line) {
  if (next_frame_ == 0 || next_frame_ >= frames_.size()) return false;
  const Frame& frame = frames_[next_frame_++];
  *filename = c_string(frame.file);
  *function = c_string(frame.function);
  *line = frame.line;
  return true;
}

bool HandleLines::find_line(const xof_symbol* symbol, const char** filename, unsigned int* line) {
  if (!symbol->name || xof_is_und_section(symbol->section)) return false;
  Frame frame;
  if (!info_.symbol_line(symbol->name, base_of(symbol->section) + symbol->value, frame)) return false;
  *filename = c_string(frame.file);
  *line = frame.line;
  // Succeeds only when the frame names a file.
  return *filename != nullptr;
}

}  // namespace xof_dwarf
