// What the link machinery shares: the link hash table with the state of
// one link, and the per-architecture back ends.
#pragma once

#include <elf.h>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal.h"

namespace xof_internal {

struct LinkBackend;

// An added object: its symbol table, read once.
struct LinkInput {
  xof *abfd = nullptr;
  std::vector<xof_symbol *> symbols;   // null-terminated canonical table
};

// Where the pieces of a merged input section went: each piece's offset
// in the input and in the merged bytes that REPRESENTATIVE carries.
struct MergedPiece {
  uint64_t old_offset, new_offset;
};
struct MergedSection {
  xof_section *representative = nullptr;
  std::vector<MergedPiece> pieces;   // by old offset
};

// A linker-made section's bytes (GOT, ifunc PLT, their relocations).
struct SyntheticSection {
  xof_section *section = nullptr;
  std::vector<unsigned char> bytes;
};

}  // namespace xof_internal

struct xof_link_hash_table {
  xof *output = nullptr;
  const xof_internal::LinkBackend *backend = nullptr;
  // Open addressing: slots hold entry index + 1 (0: empty), probed linearly.
  std::vector<uint32_t> slots;
  std::vector<unsigned long> slot_hashes;
  std::deque<xof_link_hash_entry> entries;
  std::deque<std::string> names;
  xof_link_hash_entry *undefs = nullptr;
  xof_link_hash_entry *undefs_tail = nullptr;

  std::deque<xof_internal::LinkInput> inputs;
  std::vector<xof *> input_list;            // null-terminated view of inputs
  std::unordered_set<std::string> groups;   // COMDAT signatures and link-once names kept
  std::unordered_set<xof *> loaded_members;

  // Made by xof_link_size_sections: GOT slots (keyed by the hash entry,
  // or the symbol for a local) and ifunc PLT entries with their slots.
  bool sized = false;
  xof *linker_input = nullptr;
  xof_internal::SyntheticSection got, iplt, rel_iplt, common, eh_frame_hdr, build_id, property;
  enum class SlotKind { address, tp_offset, irelative };
  struct GotSlot {
    const void *key;
    xof_symbol *sym;
    SlotKind kind;
  };
  std::vector<GotSlot> got_slots;   // slot 0 is reserved
  std::unordered_map<const void *, uint32_t> got_index, tls_got_index, plt_index;
  std::vector<uint32_t> plt_got;    // the IRELATIVE slot of each PLT entry
  // Merged sections (link_merge.cc).
  std::unordered_map<const xof_section *, xof_internal::MergedSection> merged;
  std::unordered_map<const xof_section *, std::vector<unsigned char>> merged_bytes;
};

namespace xof_internal {

// The ELF types of one class, for the writers' templates.
struct LinkElf64 {
  using Ehdr = Elf64_Ehdr;
  using Phdr = Elf64_Phdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
  using Rel = Elf64_Rel;
  using Rela = Elf64_Rela;
  static constexpr unsigned char kClass = ELFCLASS64;
  static uint64_t rel_info(uint32_t sym, uint32_t type) { return ELF64_R_INFO(sym, type); }
};
struct LinkElf32 {
  using Ehdr = Elf32_Ehdr;
  using Phdr = Elf32_Phdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
  using Rel = Elf32_Rel;
  using Rela = Elf32_Rela;
  static constexpr unsigned char kClass = ELFCLASS32;
  static uint32_t rel_info(uint32_t sym, uint32_t type) { return ELF32_R_INFO(sym, type); }
};

// Appends SIZE bytes at the next multiple of ALIGN; returns their offset.
inline uint64_t append_aligned(std::vector<unsigned char> &image, const void *data, size_t size, uint64_t align) {
  image.resize((image.size() + align - 1) / align * align);
  uint64_t at = image.size();
  image.insert(image.end(), static_cast<const unsigned char *>(data), static_cast<const unsigned char *>(data) + size);
  return at;
}

// Appends .symtab (locals before FIRST_GLOBAL), .strtab, .shstrtab and
// the section header table; returns the table's offset.
template <typename E>
uint64_t append_tables(std::vector<unsigned char> &image, std::vector<typename E::Shdr> &shdrs,
                       const std::vector<typename E::Sym> &syms, const std::string &strtab, std::string &shstr,
                       uint32_t first_global) {
  auto name = [&](const char *n) {
    uint32_t at = static_cast<uint32_t>(shstr.size());
    shstr.append(n).push_back('\0');
    return at;
  };
  typename E::Shdr symtab{}, str{}, shstrtab{};
  symtab.sh_name = name(".symtab");
  str.sh_name = name(".strtab");
  shstrtab.sh_name = name(".shstrtab");
  symtab.sh_type = SHT_SYMTAB;
  symtab.sh_offset = append_aligned(image, syms.data(), syms.size() * sizeof(typename E::Sym), 8);
  symtab.sh_size = syms.size() * sizeof(typename E::Sym);
  symtab.sh_entsize = sizeof(typename E::Sym);
  symtab.sh_addralign = 8;
  symtab.sh_link = static_cast<uint32_t>(shdrs.size() + 1);
  symtab.sh_info = first_global;
  str.sh_type = SHT_STRTAB;
  str.sh_offset = append_aligned(image, strtab.data(), strtab.size(), 1);
  str.sh_size = strtab.size();
  str.sh_addralign = 1;
  shstrtab.sh_type = SHT_STRTAB;
  shstrtab.sh_offset = append_aligned(image, shstr.data(), shstr.size(), 1);
  shstrtab.sh_size = shstr.size();
  shstrtab.sh_addralign = 1;
  shdrs.push_back(symtab);
  shdrs.push_back(str);
  shdrs.push_back(shstrtab);
  return append_aligned(image, shdrs.data(), shdrs.size() * sizeof(typename E::Shdr), 8);
}

// Outputs past 1 GiB are refused rather than built in memory, and so are
// those with more than 64 MiB of zeros that no input holds (uninitialised
// inputs in sections with contents, or addresses far apart).
constexpr uint64_t kMaxImage = uint64_t{1} << 30;
constexpr uint64_t kZeroRoom = uint64_t{64} << 20;

// The output image being built for one output handle.
struct LinkOutput {
  bool relocatable = false;
  uint64_t headers_size = 0;          // reserved before the first section
  std::deque<std::string> names;
  std::unordered_map<xof_section *, std::deque<xof_link_order>> orders;
  std::vector<unsigned char> image;   // the whole file, written by xof_close
};

// Where the relocation of one place stands.
struct RelocSite {
  xof_link_info *info;
  xof *input;
  xof_section *section;
  const xof_reloc *reloc;
  unsigned char *place;        // in the output image
  uint64_t P;                  // its address
  uint64_t S;                  // the symbol's address (PLT entry for an ifunc)
  int64_t A;
  uint64_t G;                  // address of the symbol's GOT slot
  uint64_t GOT;                // address of the GOT
  uint64_t TP;                 // thread pointer: the end of the TLS block
  uint64_t tls_start;
  bool defined;                // S is a real definition (not an undefined weak 0)
  xof_link_hash_entry *h;      // null for a local symbol
  bool *skip_next;             // set: the next relocation belonged to a rewritten sequence
};

// What one architecture supplies.
struct LinkBackend {
  uint16_t machine;
  unsigned char elf_class;
  bool rela;
  uint64_t base_address;        // of the first loaded byte
  unsigned int got_entry_size;
  unsigned int plt_entry_size;
  unsigned int irelative_type;
  const char *rel_iplt_name;    // ".rela.iplt" or ".rel.iplt"
  const char *iplt_start_symbol;
  const char *iplt_end_symbol;
  // Whether relocation TYPE needs a GOT slot for its symbol (and whether
  // that slot holds a thread-pointer offset); false for types it does not use.
  bool (*needs_got)(unsigned int type, bool *tls_offset);
  // The addend a REL input keeps at the place, in the SIZE bytes patched.
  int64_t (*implicit_addend)(unsigned int size, const unsigned char *place);
  // Applies the relocation; false with *KIND set on a problem.
  bool (*apply)(const RelocSite &site, xof_link_problem_kind *kind);
  // One ifunc PLT entry at PLT_ADDRESS jumping through SLOT_ADDRESS.
  void (*write_plt)(unsigned char *entry, uint64_t plt_address, uint64_t slot_address);
};

// The address of OFFSET in an input section once placed (0 when it was not).
inline uint64_t section_address(const xof_section *sec) {
  if (!sec || xof_is_abs_section(sec)) return 0;
  if (sec->discarded || !sec->output_section) return 0;
  return sec->output_section->vma + sec->output_offset;
}

// Keeps the strings and constants of SHF_MERGE sections once
// (link_merge.cc), and finds where an offset of such a section went.
void merge_sections(xof_link_hash_table *t);
uint64_t merged_address(const xof_link_hash_table *t, const xof_section *sec, uint64_t offset);

// Relocatable output (-r) of everything added.
bool link_relocatable(xof *output, xof_link_info *info);

// Frame description entries in SIZE bytes of .eh_frame.
uint64_t count_fdes(const unsigned char *data, uint64_t size);
// Fills the .eh_frame_hdr at HDR from the relocated .eh_frame at EH;
// IN_CODE says whether an entry's start address lies in placed code.
void write_eh_frame_hdr(unsigned char *hdr, uint64_t hdr_size, uint64_t hdr_address, const unsigned char *eh,
                        uint64_t eh_size, uint64_t eh_address, unsigned word,
                        bool (*in_code)(uint64_t address, void *data), void *data);

// Whether NAME can be part of a C identifier (such sections get
// __start_NAME and __stop_NAME).
bool c_identifier(const char *name);
const LinkBackend *link_backend(uint16_t machine, unsigned char elf_class);
LinkOutput *link_output(xof *output);
void report_problem(xof_link_info *info, xof_link_problem problem);
// An unreadable input (or one of its sections), with the current error.
void report_bad_input(xof_link_info *info, xof *input, xof_section *section);

}  // namespace xof_internal
