// Reading ELF32 and ELF64 little-endian objects in place: the header,
// section headers, symbols, versions, relocations, notes and groups.  One
// template serves both classes.
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elf_object.h"
#include "internal.h"
#include "reloc_howto.h"

namespace xof_internal {

namespace {

// x86-64's section index for large common symbols.
constexpr uint32_t kLargeCommon = 0xff02;

// Names the ELF32 structures and r_info decoding so one Reader template serves both classes. ELF32
// keeps the symbol in the high 24 bits of r_info and the type in the low 8.
struct Elf32Types {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Phdr = Elf32_Phdr;
  using Sym = Elf32_Sym;
  using Rel = Elf32_Rel;
  using Rela = Elf32_Rela;
  static unsigned rel_sym(uint64_t info) { return static_cast<unsigned>(ELF32_R_SYM(info)); }
  static unsigned rel_type(uint64_t info) { return static_cast<unsigned>(ELF32_R_TYPE(info)); }
};

struct Elf64Types {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Phdr = Elf64_Phdr;
  using Sym = Elf64_Sym;
  using Rel = Elf64_Rel;
  using Rela = Elf64_Rela;
  // ELF64 keeps the symbol in the high 32 bits of r_info and the type in the low 32.
  static unsigned rel_sym(uint64_t info) { return static_cast<unsigned>(ELF64_R_SYM(info)); }
  static unsigned rel_type(uint64_t info) { return static_cast<unsigned>(ELF64_R_TYPE(info)); }
};

template <typename T>
T load(Bytes bytes, uint64_t offset) {
  T value;
  // memcpy reads values at any alignment. The caller must have checked that OFFSET plus sizeof(T)
  // lies inside BYTES.
  memcpy(&value, bytes.data + offset, sizeof value);
  return value;
}

// A NUL-terminated string at OFFSET of a string table, or null.
const char *string_at(Bytes table, uint64_t offset) {
  // A string must start inside the table and end with a NUL inside it; otherwise the result is
  // null.
  if (offset >= table.size) return nullptr;
  const void *nul = memchr(table.data + offset, 0, table.size - offset);
  return nul ? reinterpret_cast<const char *>(table.data + offset) : nullptr;
}

bool is_debug_name(const char *name) {
  static constexpr const char *kPrefixes[] = {".debug", ".zdebug", ".gnu.debuglto_", ".stab",
                                              ".line", ".gnu.linkonce.wi."};
  // Names match as prefixes, so ".debug_info" and ".zdebug_line" both count.
  for (const char *prefix : kPrefixes)
    if (strncmp(name, prefix, strlen(prefix)) == 0) return true;
  return false;
}

uint32_t section_flags(const xof_elf_section_info &e, const char *name) {
  uint32_t flags = 0;
  // A SHT_NOBITS section has no contents and, even when allocated, is not loaded. A section
  // without SHF_WRITE is read-only even when not allocated. So .bss (NOBITS, ALLOC|WRITE) gets
  // only XOF_SEC_ALLOC, while .text (PROGBITS, ALLOC|EXECINSTR) gets contents, alloc, load,
  // read-only and code.
  if (e.sh_type != SHT_NOBITS) flags |= XOF_SEC_HAS_CONTENTS;
  if (e.sh_flags & SHF_ALLOC) {
    flags |= XOF_SEC_ALLOC;
    if (e.sh_type != SHT_NOBITS) flags |= XOF_SEC_LOAD;
  }
  if (!(e.sh_flags & SHF_WRITE)) flags |= XOF_SEC_READONLY;
  if (e.sh_flags & SHF_EXECINSTR)
    flags |= XOF_SEC_CODE;
  else if ((flags & XOF_SEC_LOAD))
    flags |= XOF_SEC_DATA;
  if (e.sh_flags & SHF_TLS) flags |= XOF_SEC_THREAD_LOCAL;
  if (e.sh_flags & SHF_EXCLUDE) flags |= XOF_SEC_EXCLUDE;
  if (e.sh_flags & SHF_MERGE) {
    flags |= XOF_SEC_MERGE;
    if (e.sh_flags & SHF_STRINGS) flags |= XOF_SEC_STRINGS;
  }
  if (e.sh_flags & SHF_COMPRESSED) flags |= XOF_SEC_ELF_COMPRESS;
  // Group sections are also marked excluded.
  if (e.sh_type == SHT_GROUP) flags |= XOF_SEC_GROUP | XOF_SEC_EXCLUDE;
  // Debug names count only for sections that are not allocated.
  if (!(flags & XOF_SEC_ALLOC) && is_debug_name(name)) flags |= XOF_SEC_DEBUGGING;
  return flags;
}

unsigned int alignment_power(uint64_t align) {
  // Finds the smallest power whose value reaches ALIGN: 0 and 1 give 0, 16 gives 4 and 24 gives 5.
  // The result is capped at 63.
  unsigned int power = 0;
  while (power < 63 && (uint64_t{1} << power) < align) ++power;
  return power;
}

// The bytes of a section when they all lie in the file.
bool section_bytes(xof *abfd, unsigned int index, Bytes *out) {
  ElfObject &elf = *abfd->elf;
  // Index 0 and indices past the table are invalid. SHT_NOBITS succeeds with empty bytes; any
  // other section must lie wholly in the file.
  if (index == 0 || index >= elf.by_index.size()) return fail(XOF_ERR_BAD_VALUE);
  const xof_elf_section_info &e = elf.by_index[index]->elf;
  if (e.sh_type == SHT_NOBITS) {
    *out = Bytes{};
    return true;
  }
  if (!abfd->bytes.contains(e.sh_offset, e.sh_size)) return fail(XOF_ERR_FILE_TRUNCATED);
  *out = abfd->bytes.sub(e.sh_offset, e.sh_size);
  return true;
}

template <typename T>
class Reader {
 public:
  // Reader holds only the handle and its bytes, and everything it reads goes into abfd->elf. So a
  // fresh Reader built for each call sees what earlier calls loaded.
  explicit Reader(xof *abfd) : abfd_(abfd), bytes_(abfd->bytes) {}

  bool load_object(xof_format kind) {
    if (bytes_.size < sizeof(typename T::Ehdr)) return fail(XOF_ERR_FILE_TRUNCATED);
    auto eh = load<typename T::Ehdr>(bytes_, 0);
    bool core = eh.e_type == ET_CORE;
    // A core file loads only when a core is asked for, and other types only when an object is.
    if ((kind == XOF_FORMAT_CORE) != core) return fail(XOF_ERR_WRONG_FORMAT);
    auto elf = std::make_unique<ElfObject>();
    elf->header = {eh.e_ident[EI_CLASS], eh.e_ident[EI_DATA], eh.e_ident[EI_OSABI], eh.e_type,
                   eh.e_machine, eh.e_flags, eh.e_entry, eh.e_phnum, eh.e_shnum};
    elf->shoff = eh.e_shoff;
    elf->phoff = eh.e_phoff;
    elf->phentsize = eh.e_phentsize;
    // The ElfObject is installed before the sections load, since loading fills abfd->elf. On
    // failure, elf_object_p resets it.
    abfd_->elf = std::move(elf);
    if (!load_sections(eh)) return false;
    if (core) load_segments();
    set_file_flags(eh);
    abfd_->format = kind;
    return true;
  }

  long canonicalize(bool dynamic, xof_symbol **location);
  long canonicalize_relocs(xof_section *sec, xof_reloc **relptr, xof_symbol **symbols);

 private:
  bool load_sections(const typename T::Ehdr &eh);
  void set_file_flags(const typename T::Ehdr &eh);
  // Every program header, or none when they do not all lie in the file.
  std::vector<typename T::Phdr> program_headers() const;
  void assign_lmas();
  void load_segments();
  void read_core_command(xof_section *notes);
  void read_groups();
  void read_versions();

  xof *abfd_;
  Bytes bytes_;
};

template <typename T>
bool Reader<T>::load_sections(const typename T::Ehdr &eh) {
  ElfObject &elf = *abfd_->elf;
  // A file without section headers loads with no sections.
  if (eh.e_shoff == 0) return true;
  if (eh.e_shentsize != sizeof(typename T::Shdr)) return fail(XOF_ERR_WRONG_FORMAT);
  if (!bytes_.contains(eh.e_shoff, sizeof(typename T::Shdr))) return fail(XOF_ERR_FILE_TRUNCATED);
  auto first = load<typename T::Shdr>(bytes_, eh.e_shoff);
  // With extended numbering, e_shnum 0 means the count is in header 0's sh_size. An e_shstrndx of
  // SHN_XINDEX means the name-table index is in header 0's sh_link.
  uint64_t count = eh.e_shnum ? eh.e_shnum : first.sh_size;
  unsigned int strndx = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
  // The count is bounded by the file size before multiplying, so count * entry size cannot wrap.
  if (count > bytes_.size / sizeof(typename T::Shdr) ||
      !bytes_.contains(eh.e_shoff, count * sizeof(typename T::Shdr)))
    return fail(XOF_ERR_FILE_TRUNCATED);
  // The true count replaces e_shnum in the header info.
  elf.header.e_shnum = static_cast<uint32_t>(count);

  std::vector<xof_elf_section_info> infos(count);
  for (uint64_t i = 0; i < count; ++i) {
    auto sh = load<typename T::Shdr>(bytes_, eh.e_shoff + i * sizeof(typename T::Shdr));
    infos[i] = {sh.sh_name, sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_offset, sh.sh_size,
                sh.sh_link, sh.sh_info, sh.sh_addralign, sh.sh_entsize,
                static_cast<unsigned int>(i), nullptr, nullptr};
  }
  Bytes names;
  // Without a readable name table, every name comes out "<corrupt>" with a report.
  if (strndx != 0 && strndx < count && infos[strndx].sh_type != SHT_NOBITS &&
      bytes_.contains(infos[strndx].sh_offset, infos[strndx].sh_size))
    names = bytes_.sub(infos[strndx].sh_offset, infos[strndx].sh_size);

  // Which sections the reader consumes itself rather than listing.
  std::vector<bool> hidden(count, false);
  // Consumed here rather than listed: a static symbol table and its unallocated string table,
  // extended-index tables, and unallocated relocation sections that name a target. Allocated
  // relocation sections stay listed. The first symbol table of each kind is used, but the last
  // extended-index table.
  for (uint64_t i = 1; i < count; ++i) {
    const auto &e = infos[i];
    switch (e.sh_type) {
      case SHT_SYMTAB:
        if (!elf.symtab_index) elf.symtab_index = static_cast<unsigned>(i);
        hidden[i] = true;
        if (e.sh_link < count) hidden[e.sh_link] = !(infos[e.sh_link].sh_flags & SHF_ALLOC);
        break;
      case SHT_DYNSYM:
        if (!elf.dynsym_index) elf.dynsym_index = static_cast<unsigned>(i);
        break;
      case SHT_SYMTAB_SHNDX:
        elf.symtab_shndx_index = static_cast<unsigned>(i);
        hidden[i] = true;
        break;
      case SHT_GNU_versym: elf.versym_index = static_cast<unsigned>(i); break;
      case SHT_GNU_verdef: elf.verdef_index = static_cast<unsigned>(i); break;
      case SHT_GNU_verneed: elf.verneed_index = static_cast<unsigned>(i); break;
      case SHT_REL:
      case SHT_RELA:
        if (e.sh_info != 0 && e.sh_info < count && !(e.sh_flags & SHF_ALLOC)) {
          elf.reloc_sections.emplace(e.sh_info, static_cast<unsigned>(i));
          hidden[i] = true;
        }
        break;
      default: break;
    }
  }
  // The section-name table is consumed too, unless its index is 0.
  if (strndx < count) hidden[strndx] = strndx != 0;

  elf.by_index.assign(count, nullptr);
  for (uint64_t i = 1; i < count; ++i) {
    const char *name = string_at(names, infos[i].sh_name);
    if (!name) {
      report("%s: section %u: name offset %u is outside the section name table", abfd_->filename.c_str(),
             static_cast<unsigned>(i), infos[i].sh_name);
      name = "<corrupt>";
    }
    // Consumed sections still get an xof_section, since by_index must hold every index;
    // new_section is passed !hidden[i].
    xof_section *sec = new_section(abfd_, name, !hidden[i]);
    sec->elf = infos[i];
    sec->flags = section_flags(infos[i], name);
    sec->vma = sec->lma = infos[i].sh_addr;
    sec->size = infos[i].sh_size;
    sec->filepos = infos[i].sh_offset;
    sec->alignment_power = alignment_power(infos[i].sh_addralign);
    elf.by_index[i] = sec;
  }
  // Counts from every relocation section for the same target add up. A 240-byte ELF64 SHT_RELA
  // section of 24-byte entries adds 10. A section outside the file adds nothing here, and the
  // total is capped at UINT32_MAX.
  for (const auto &[target, rel] : elf.reloc_sections) {
    xof_section *sec = elf.by_index[target];
    const auto &r = infos[rel];
    uint64_t entsize = r.sh_type == SHT_RELA ? sizeof(typename T::Rela) : sizeof(typename T::Rel);
    // Relocations that are not in the file are reported when read.
    if (!bytes_.contains(r.sh_offset, r.sh_size)) continue;
    uint64_t count = sec->reloc_count + r.sh_size / entsize;
    sec->reloc_count = static_cast<unsigned int>(std::min<uint64_t>(count, UINT32_MAX));
    if (sec->reloc_count) sec->flags |= XOF_SEC_RELOC;
  }
  // Groups and LMAs need by_index complete, so they come last.
  read_groups();
  assign_lmas();
  return true;
}

template <typename T>
void Reader<T>::read_groups() {
  ElfObject &elf = *abfd_->elf;
  for (xof_section *group : elf.by_index) {
    if (!group || group->elf.sh_type != SHT_GROUP) continue;
    // The signature is the name of symbol sh_info of table sh_link.
    unsigned int symtab = group->elf.sh_link;
    Bytes syms, strs;
    // The symbol table and its string table must both be readable, and the symbol must lie inside
    // the table. Otherwise the group has no name.
    if (symtab != 0 && symtab < elf.by_index.size() && section_bytes(abfd_, symtab, &syms) &&
        elf.by_index[symtab]->elf.sh_link < elf.by_index.size() &&
        section_bytes(abfd_, elf.by_index[symtab]->elf.sh_link, &strs) &&
        syms.contains(uint64_t{group->elf.sh_info} * sizeof(typename T::Sym), sizeof(typename T::Sym))) {
      auto sym = load<typename T::Sym>(syms, uint64_t{group->elf.sh_info} * sizeof(typename T::Sym));
      group->elf.group_name = string_at(strs, sym.st_name);
      // When the signature is a nameless section symbol, the group takes that section's name.
      if (group->elf.group_name && !*group->elf.group_name && ELF32_ST_TYPE(sym.st_info) == STT_SECTION &&
          sym.st_shndx < elf.by_index.size() && elf.by_index[sym.st_shndx])
        group->elf.group_name = elf.by_index[sym.st_shndx]->name;
    }
    Bytes words;
    if (!section_bytes(abfd_, group->elf.index, &words)) continue;
    // Word 0 holds the group flags, and each later word is a member section index. Index 0 and
    // out-of-range entries are skipped; each valid member gets the group and its name.
    for (uint64_t off = 4; off + 4 <= words.size; off += 4) {
      uint32_t member = load<uint32_t>(words, off);
      if (member == 0 || member >= elf.by_index.size()) continue;
      elf.by_index[member]->elf.group = group;
      elf.by_index[member]->elf.group_name = group->elf.group_name;
    }
  }
}

template <typename T>
std::vector<typename T::Phdr> Reader<T>::program_headers() const {
  const ElfObject &elf = *abfd_->elf;
  std::vector<typename T::Phdr> headers;
  uint64_t count = elf.header.e_phnum;
  // All program headers or none: a wrong entry size or a table running past the file gives an
  // empty list.
  if (elf.phoff == 0 || elf.phentsize != sizeof(typename T::Phdr) ||
      !bytes_.contains(elf.phoff, count * sizeof(typename T::Phdr)))
    return headers;
  for (uint64_t i = 0; i < count; ++i)
    headers.push_back(load<typename T::Phdr>(bytes_, elf.phoff + i * sizeof(typename T::Phdr)));
  return headers;
}

template <typename T>
void Reader<T>::assign_lmas() {
  ElfObject &elf = *abfd_->elf;
  for (const auto &ph : program_headers()) {
    if (ph.p_type != PT_LOAD) continue;
    for (xof_section *sec : elf.by_index) {
      if (!sec || !(sec->flags & XOF_SEC_ALLOC)) continue;
      // A section inside a PT_LOAD's memory range gets the matching physical address: p_vaddr
      // 0x1000, p_paddr 0x8000 and vma 0x1800 give lma 0x8800. Later segments override earlier
      // ones, and sections outside every segment keep lma equal to vma.
      if (sec->vma >= ph.p_vaddr && sec->vma - ph.p_vaddr < ph.p_memsz)
        sec->lma = ph.p_paddr + (sec->vma - ph.p_vaddr);
    }
  }
}

// A core file has no sections of its own: each loadable segment becomes
// "loadN" and each note segment "noteN", N being the program header's
// index.
template <typename T>
void Reader<T>::load_segments() {
  ElfObject &elf = *abfd_->elf;
  std::vector<typename T::Phdr> headers = program_headers();
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto &ph = headers[i];
    if (ph.p_type != PT_LOAD && ph.p_type != PT_NOTE) continue;
    bool note = ph.p_type == PT_NOTE;
    // The names live in a deque, whose push_back leaves existing elements in place, so name
    // pointers already given to sections stay valid.
    elf.segment_names.push_back((note ? "note" : "load") + std::to_string(i));
    xof_section *sec = new_section(abfd_, elf.segment_names.back().c_str(), true);
    sec->elf = {};
    // A load segment with no file bytes becomes SHT_NOBITS. A note's size is its file size; a load
    // segment's size is its memory size.
    sec->elf.sh_type = note ? SHT_NOTE : ph.p_filesz ? SHT_PROGBITS : SHT_NOBITS;
    sec->elf.sh_addr = ph.p_vaddr;
    sec->elf.sh_offset = ph.p_offset;
    sec->elf.sh_size = note ? ph.p_filesz : ph.p_memsz;
    sec->elf.sh_addralign = ph.p_align;
    sec->flags = ph.p_filesz ? XOF_SEC_HAS_CONTENTS : 0;
    if (!note) {
      sec->flags |= XOF_SEC_ALLOC | (ph.p_filesz ? XOF_SEC_LOAD : 0);
      if (ph.p_flags & PF_X)
        sec->flags |= XOF_SEC_CODE;
      else if (ph.p_filesz)
        sec->flags |= XOF_SEC_DATA;
    }
    // Any segment without PF_W, notes included, is read-only.
    if (!(ph.p_flags & PF_W)) sec->flags |= XOF_SEC_READONLY;
    // Notes get no addresses.
    sec->vma = note ? 0 : ph.p_vaddr;
    sec->lma = note ? 0 : ph.p_paddr;
    sec->size = sec->elf.sh_size;
    sec->filepos = ph.p_offset;
    sec->alignment_power = alignment_power(ph.p_align);
    if (note) read_core_command(sec);
  }
}

// The process-information note ("CORE", NT_PRPSINFO) holds the program's
// name and its command line; where they lie depends on the layout the
// kernel used, which its size tells apart.
template <typename T>
void Reader<T>::read_core_command(xof_section *notes) {
  ElfObject &elf = *abfd_->elf;
  uint64_t offset = 0;
  xof_elf_note note;
  // The loop stops after the first note that yields a command.
  while (elf.core_command.empty() && xof_elf_next_note(abfd_, notes, &offset, &note) == 1) {
    // namesz 5 covers "CORE" and its NUL.
    if (note.type != NT_PRPSINFO || note.namesz != 5 || memcmp(note.name, "CORE", 5) != 0) continue;
    size_t name_at;
    switch (note.descsz) {
      case 136: name_at = 40; break;  // 64-bit
      case 132: name_at = 36; break;  // x32: 32-bit longs, 32-bit ids
      case 124: name_at = 28; break;  // i386: 16-bit ids
      default: continue;
    }
    auto text = [&](size_t at, size_t size) {
      const char *p = reinterpret_cast<const char *>(note.desc + at);
      std::string s(p, strnlen(p, size));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    // In each layout, the 16-byte program name is followed by the 80-byte command line. For the
    // 64-bit layout, 40 + 16 + 80 = 136, which is exactly descsz (likewise 132 and 124 for the
    // others), so both reads stay inside the description. An empty command line falls back to the
    // program name. Text stops at the first NUL and loses trailing blanks.
    elf.core_command = text(name_at + 16, 80);
    if (elf.core_command.empty()) elf.core_command = text(name_at, 16);
  }
}

template <typename T>
void Reader<T>::set_file_flags(const typename T::Ehdr &eh) {
  ElfObject &elf = *abfd_->elf;
  if (eh.e_type == ET_EXEC) abfd_->flags |= XOF_EXEC_P | XOF_D_PAGED;
  if (eh.e_type == ET_DYN) abfd_->flags |= XOF_DYNAMIC | XOF_D_PAGED;
  // A relocatable file is marked as having relocations only when some relocation section was
  // attached to a target.
  if (eh.e_type == ET_REL && !elf.reloc_sections.empty()) abfd_->flags |= XOF_HAS_RELOC;
  auto has_entries = [&](unsigned int index) {
    // A table counts only if it has more than one entry, since entry 0 is the null symbol.
    return index && elf.by_index[index]->elf.sh_size > sizeof(typename T::Sym);
  };
  if (has_entries(elf.symtab_index) || has_entries(elf.dynsym_index)) abfd_->flags |= XOF_HAS_SYMS;
}

template <typename T>
void Reader<T>::read_versions() {
  ElfObject &elf = *abfd_->elf;
  // The flag is set first, so versions are read only once even if some of their sections are
  // unreadable.
  elf.versions_read = true;
  auto strings_of = [&](unsigned int index, Bytes *strs) {
    unsigned int link = elf.by_index[index]->elf.sh_link;
    return link < elf.by_index.size() && section_bytes(abfd_, link, strs);
  };
  Bytes defs, strs;
  if (elf.verdef_index && section_bytes(abfd_, elf.verdef_index, &defs) && strings_of(elf.verdef_index, &strs)) {
    uint64_t off = 0;
    // Definitions are chained by vd_next and capped at 0x10000 entries. The Elf32 version
    // structures serve both classes, since their fields have the same sizes in ELF64.
    for (unsigned n = 0; n < 0x10000 && defs.contains(off, sizeof(Elf32_Verdef)); ++n) {
      auto vd = load<Elf32_Verdef>(defs, off);
      if (vd.vd_cnt && defs.contains(off + vd.vd_aux, sizeof(Elf32_Verdaux))) {
        auto aux = load<Elf32_Verdaux>(defs, off + vd.vd_aux);
        const char *name = string_at(strs, aux.vda_name);
        // The base definition is skipped. The index keeps its low 15 bits; the top bit is the
        // hidden flag.
        if (name && !(vd.vd_flags & VER_FLG_BASE)) elf.version_names[vd.vd_ndx & 0x7fff] = name;
      }
      if (vd.vd_next == 0) break;
      off += vd.vd_next;
    }
  }
  Bytes needs;
  if (elf.verneed_index && section_bytes(abfd_, elf.verneed_index, &needs) &&
      strings_of(elf.verneed_index, &strs)) {
    uint64_t off = 0;
    for (unsigned n = 0; n < 0x10000 && needs.contains(off, sizeof(Elf32_Verneed)); ++n) {
      auto vn = load<Elf32_Verneed>(needs, off);
      uint64_t aux_off = off + vn.vn_aux;
      // Each needed file lists its versions through vna_next, and vna_other gives the version
      // index.
      for (unsigned k = 0; k < vn.vn_cnt && needs.contains(aux_off, sizeof(Elf32_Vernaux)); ++k) {
        auto aux = load<Elf32_Vernaux>(needs, aux_off);
        if (const char *name = string_at(strs, aux.vna_name)) elf.version_names[aux.vna_other & 0x7fff] = name;
        if (aux.vna_next == 0) break;
        aux_off += aux.vna_next;
      }
      if (vn.vn_next == 0) break;
      off += vn.vn_next;
    }
  }
}

template <typename T>
long Reader<T>::canonicalize(bool dynamic, xof_symbol **location) {
  ElfObject &elf = *abfd_->elf;
  SymbolTable &table = dynamic ? abfd_->dynsymtab : abfd_->symtab;
  unsigned int index = dynamic ? elf.dynsym_index : elf.symtab_index;
  // The table is built on the first call and kept; later calls only refill LOCATION.
  if (!table.loaded) {
    if (index == 0) return fail(XOF_ERR_NO_SYMBOLS, -1L);
    const xof_elf_section_info &e = elf.by_index[index]->elf;
    if (e.sh_entsize != sizeof(typename T::Sym)) return fail(XOF_ERR_BAD_VALUE, -1L);
    Bytes syms, strs, shndx, versym;
    if (!section_bytes(abfd_, index, &syms)) return -1;
    if (e.sh_link == 0 || e.sh_link >= elf.by_index.size() || !section_bytes(abfd_, e.sh_link, &strs))
      return fail(XOF_ERR_BAD_VALUE, -1L);
    // The extended-index table serves only the static table, and version data only the dynamic
    // one. A missing or unreadable one just leaves its bytes empty.
    if (!dynamic && elf.symtab_shndx_index) section_bytes(abfd_, elf.symtab_shndx_index, &shndx);
    if (dynamic && elf.versym_index) {
      section_bytes(abfd_, elf.versym_index, &versym);
      if (!elf.versions_read) read_versions();
    }
    uint64_t count = syms.size / sizeof(typename T::Sym);
    // Entry 0, the null symbol, is skipped, so ELF symbol i lands at index i - 1.
    table.symbols.assign(count ? count - 1 : 0, xof_symbol{});
    table.versions.clear();
    bool linked = abfd_->flags & (XOF_EXEC_P | XOF_DYNAMIC);
    bool x86_64 = elf.header.e_machine == EM_X86_64;
    for (uint64_t i = 1; i < count; ++i) {
      auto st = load<typename T::Sym>(syms, i * sizeof(typename T::Sym));
      xof_symbol &s = table.symbols[i - 1];
      s.owner = abfd_;
      s.name = string_at(strs, st.st_name);
      if (!s.name) {
        report("%s: symbol %u: name offset %u is outside the string table", abfd_->filename.c_str(),
               static_cast<unsigned>(i), st.st_name);
        s.name = "<corrupt>";
      }
      s.elf_size = st.st_size;
      s.elf_info = st.st_info;
      s.elf_other = st.st_other;
      uint32_t sh = st.st_shndx;
      // For SHN_XINDEX, the real index comes from entry i of the extended-index table when that
      // entry is present.
      if (sh == SHN_XINDEX && shndx.contains(i * 4, 4)) sh = load<uint32_t>(shndx, i * 4);
      s.elf_shndx = sh;
      unsigned bind = ELF32_ST_BIND(st.st_info), type = ELF32_ST_TYPE(st.st_info);
      // Large commons count as commons only on x86-64.
      bool common = sh == SHN_COMMON || (x86_64 && sh == kLargeCommon);
      // An absolute, out-of-range or empty section index maps to the absolute section.
      if (sh == SHN_UNDEF)
        s.section = xof_und_section_ptr;
      else if (common)
        s.section = xof_com_section_ptr;
      else if (sh == SHN_ABS || sh >= elf.by_index.size() || !elf.by_index[sh])
        s.section = xof_abs_section_ptr;
      else
        s.section = elf.by_index[sh];
      s.value = st.st_value;
      // A common symbol's value is its size. In executables and shared objects, a value in one of
      // this file's sections becomes an offset into that section: 0x401020 in a section at
      // 0x401000 gives 0x20.
      if (common)
        s.value = st.st_size;
      else if (linked && s.section->owner == abfd_)
        s.value -= s.section->vma;
      switch (bind) {
        case STB_LOCAL: s.flags |= XOF_SYM_LOCAL; break;
        case STB_GLOBAL:
          // An undefined or common global gets no global flag; its section marks it instead.
          if (sh != SHN_UNDEF && !common) s.flags |= XOF_SYM_GLOBAL;
          break;
        case STB_WEAK: s.flags |= XOF_SYM_WEAK; break;
        case STB_GNU_UNIQUE: s.flags |= XOF_SYM_GNU_UNIQUE; break;
        default: break;
      }
      switch (type) {
        case STT_SECTION:
          s.flags |= XOF_SYM_SECTION_SYM | XOF_SYM_DEBUGGING;
          // A nameless section symbol takes its section's name.
          if (!*s.name && s.section->owner == abfd_) s.name = s.section->name;
          break;
        case STT_FILE: s.flags |= XOF_SYM_FILE | XOF_SYM_DEBUGGING; break;
        case STT_FUNC: s.flags |= XOF_SYM_FUNCTION; break;
        case STT_COMMON:
        case STT_OBJECT: s.flags |= XOF_SYM_OBJECT; break;
        case STT_TLS: s.flags |= XOF_SYM_THREAD_LOCAL | XOF_SYM_OBJECT; break;
        case STT_GNU_IFUNC: s.flags |= XOF_SYM_GNU_INDIRECT_FUNCTION | XOF_SYM_FUNCTION; break;
        default: break;
      }
      if (dynamic) s.flags |= XOF_SYM_DYNAMIC;
      // Each versym entry is 16 bits: the low 15 index a version and the top bit marks it hidden.
      // Indices 0 and 1 carry no name. Undefined references are shown as hidden.
      if (versym.contains(i * 2, 2)) {
        uint16_t v = load<uint16_t>(versym, i * 2);
        auto it = elf.version_names.find(v & 0x7fff);
        if ((v & 0x7fff) >= 2 && it != elf.version_names.end()) {
          s.version = it->second.c_str();
          s.version_hidden = (v & 0x8000) || sh == SHN_UNDEF;
        }
      }
    }
    table.loaded = true;
  }
  // LOCATION needs one slot more than there are symbols. The (count + 1) pointers from
  // elf_symtab_upper_bound cover this, since that count includes the skipped entry 0.
  for (size_t i = 0; i < table.symbols.size(); ++i) location[i] = &table.symbols[i];
  location[table.symbols.size()] = nullptr;
  return static_cast<long>(table.symbols.size());
}

template <typename T>
long Reader<T>::canonicalize_relocs(xof_section *sec, xof_reloc **relptr, xof_symbol **symbols) {
  ElfObject &elf = *abfd_->elf;
  auto storage = std::make_unique<std::vector<xof_reloc>>();
  bool linked = abfd_->flags & (XOF_EXEC_P | XOF_DYNAMIC);
  long symcount = 0;
  // SYMBOLS is null-terminated, and its length bounds which symbol indices resolve.
  if (symbols)
    while (symbols[symcount]) ++symcount;
  // The static pointer gives relocations without a symbol a stable place for sym_ptr_ptr to point.
  static xof_symbol *absolute_symbol_ptr = xof_abs_section_ptr->symbol;
  auto range = elf.reloc_sections.equal_range(sec->elf.index);
  for (auto it = range.first; it != range.second; ++it) {
    Bytes rel;
    // A relocation section outside the file fails the whole call.
    if (!section_bytes(abfd_, it->second, &rel)) return -1;
    bool rela = elf.by_index[it->second]->elf.sh_type == SHT_RELA;
    uint64_t entsize = rela ? sizeof(typename T::Rela) : sizeof(typename T::Rel);
    for (uint64_t off = 0; off + entsize <= rel.size; off += entsize) {
      xof_reloc r{};
      uint64_t info;
      if (rela) {
        auto e = load<typename T::Rela>(rel, off);
        r.address = e.r_offset;
        r.addend = static_cast<xof_vma>(e.r_addend);
        info = e.r_info;
      } else {
        auto e = load<typename T::Rel>(rel, off);
        r.address = e.r_offset;
        info = e.r_info;
      }
      // In linked files, the address becomes an offset within the section.
      if (linked) r.address -= sec->vma;
      unsigned symindex = T::rel_sym(info);
      // Symbol index i maps to symbols[i - 1], matching canonicalize's skip of entry 0. Index 0,
      // or an index past the end of SYMBOLS, uses the absolute symbol.
      r.sym_ptr_ptr = symindex > 0 && symindex <= symcount ? &symbols[symindex - 1] : &absolute_symbol_ptr;
      r.howto = reloc_howto(elf.header.e_machine, T::rel_type(info));
      storage->push_back(r);
    }
  }
  // The relocations live in storage kept in elf.relocs, so each call's array stays valid as long
  // as the object does. Each repeated call adds new storage.
  for (size_t i = 0; i < storage->size(); ++i) relptr[i] = &(*storage)[i];
  relptr[storage->size()] = nullptr;
  long count = static_cast<long>(storage->size());
  elf.relocs.push_back(std::move(storage));
  return count;
}

}  // namespace

bool elf_peek(Bytes bytes, unsigned char *elf_class, uint16_t *machine, uint16_t *type) {
  // Only little-endian, current-version, 32- or 64-bit ELF passes. e_type and e_machine are the
  // two 16-bit fields right after e_ident, so EI_NIDENT + 4 bytes are needed.
  if (bytes.size < EI_NIDENT + 4 || memcmp(bytes.data, ELFMAG, SELFMAG) != 0) return false;
  if (bytes.data[EI_DATA] != ELFDATA2LSB || bytes.data[EI_VERSION] != EV_CURRENT) return false;
  unsigned char c = bytes.data[EI_CLASS];
  if (c != ELFCLASS32 && c != ELFCLASS64) return false;
  *elf_class = c;
  *type = load<uint16_t>(bytes, EI_NIDENT);
  *machine = load<uint16_t>(bytes, EI_NIDENT + 2);
  return true;
}

bool elf_object_p(xof *abfd, xof_format kind) {
  unsigned char elf_class;
  uint16_t machine, type;
  if (!elf_peek(abfd->bytes, &elf_class, &machine, &type)) return fail(XOF_ERR_WRONG_FORMAT);
  const xof_target *t = abfd->target;
  // The class must match the target, and a target with machine 0 accepts any machine.
  if (elf_class != t->elf_class || (t->elf_machine && t->elf_machine != machine))
    return fail(XOF_ERR_WRONG_FORMAT);
  bool ok = elf_class == ELFCLASS32 ? Reader<Elf32Types>(abfd).load_object(kind)
                                    : Reader<Elf64Types>(abfd).load_object(kind);
  // The failing error code survives reset_format_data, which clears what the failed load left.
  if (!ok) {
    xof_error code = xof_get_error();
    reset_format_data(abfd);
    xof_set_error(code);
  }
  return ok;
}

long elf_symtab_upper_bound(xof *abfd, bool dynamic) {
  if (!abfd->elf) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  ElfObject &elf = *abfd->elf;
  unsigned int index = dynamic ? elf.dynsym_index : elf.symtab_index;
  // A missing static table still gets room for the terminator, and elf_canonicalize then returns
  // 0. A missing dynamic table is an error.
  if (index == 0) return dynamic ? fail(XOF_ERR_NO_SYMBOLS, -1L) : static_cast<long>(sizeof(xof_symbol *));
  uint64_t entsize = elf.header.ei_class == ELFCLASS64 ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
  uint64_t count = elf.by_index[index]->elf.sh_size / entsize;
  // A table claiming more entries than the file could hold counts as truncated.
  if (count > abfd->bytes.size / entsize) return fail(XOF_ERR_FILE_TRUNCATED, -1L);
  return static_cast<long>((count + 1) * sizeof(xof_symbol *));
}

long elf_canonicalize(xof *abfd, bool dynamic, xof_symbol **location) {
  if (!abfd->elf) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  if (!dynamic && abfd->elf->symtab_index == 0) {
    location[0] = nullptr;
    return 0;
  }
  return abfd->elf->header.ei_class == ELFCLASS64 ? Reader<Elf64Types>(abfd).canonicalize(dynamic, location)
                                                  : Reader<Elf32Types>(abfd).canonicalize(dynamic, location);
}

long elf_get_symtab_upper_bound(xof *abfd) { return elf_symtab_upper_bound(abfd, false); }
long elf_canonicalize_symtab(xof *abfd, xof_symbol **location) { return elf_canonicalize(abfd, false, location); }

long elf_reloc_upper_bound(xof *abfd, xof_section *sec) {
  if (!abfd->elf || sec->owner != abfd) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  // One pointer per counted relocation, plus the terminator.
  return static_cast<long>((uint64_t{sec->reloc_count} + 1) * sizeof(xof_reloc *));
}

long elf_canonicalize_relocs(xof *abfd, xof_section *sec, xof_reloc **relptr, xof_symbol **symbols) {
  if (!abfd->elf || sec->owner != abfd) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return abfd->elf->header.ei_class == ELFCLASS64
             ? Reader<Elf64Types>(abfd).canonicalize_relocs(sec, relptr, symbols)
             : Reader<Elf32Types>(abfd).canonicalize_relocs(sec, relptr, symbols);
}

long elf_plt_symbols(xof *abfd, long dynsymcount, xof_symbol **dynsyms, xof_symbol **ret) {
  ElfObject &elf = *abfd->elf;
  uint16_t machine = elf.header.e_machine;
  // Only x86 and x86-64 get synthetic PLT symbols; every other machine returns 0.
  if (machine != EM_386 && machine != EM_X86_64) return 0;
  // The entries follow the relocations of .rel(a).plt in order: in
  // .plt.sec when the table has one, else in .plt after its first entry.
  xof_section *relocs = xof_get_section_by_name(abfd, machine == EM_X86_64 ? ".rela.plt" : ".rel.plt");
  xof_section *plt = xof_get_section_by_name(abfd, ".plt.sec");
  // Entries in .plt.sec start at offset 0, while those in .plt start after its 16-byte first
  // entry.
  uint64_t first = 0;
  if (!plt) {
    plt = xof_get_section_by_name(abfd, ".plt");
    first = 16;
  }
  if (!relocs || !plt || !dynsyms) return 0;
  Bytes rel;
  if (!section_bytes(abfd, relocs->elf.index, &rel)) return -1;
  bool rela = relocs->elf.sh_type == SHT_RELA;
  bool wide = elf.header.ei_class == ELFCLASS64;
  uint64_t entsize = wide ? (rela ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel)) : (rela ? sizeof(Elf32_Rela) : sizeof(Elf32_Rel));
  uint64_t count = rel.size / entsize;
  std::vector<std::pair<const xof_symbol *, uint64_t>> entries;
  size_t names_size = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t offset = first + i * 16;
    // Entries are 16 bytes each, one per relocation in order. The walk stops at the first entry
    // that would run past the section's end.
    if (offset + 16 > plt->size) break;
    // r_info is the second field in both REL and RELA entries: at byte 8 in ELF64 and byte 4 in
    // ELF32. The symbol index is its high 32 or 24 bits.
    uint64_t info = wide ? load<uint64_t>(rel, i * entsize + 8) : load<uint32_t>(rel, i * entsize + 4);
    uint64_t symindex = wide ? info >> 32 : info >> 8;
    // Index 0, or an index past DYNSYMS, is skipped; index i is dynsyms[i - 1].
    if (symindex == 0 || static_cast<long>(symindex) > dynsymcount) continue;
    const xof_symbol *sym = dynsyms[symindex - 1];
    entries.emplace_back(sym, offset);
    // sizeof "@plt" is 5, covering the suffix and the NUL, so "puts" needs 9 bytes.
    names_size += strlen(sym->name) + sizeof "@plt";
  }
  if (entries.empty()) return 0;
  // One block: the symbols, then their names.
  size_t table_size = entries.size() * sizeof(xof_symbol);
  // The symbols and their names share one malloc block, so freeing *RET releases both.
  auto *block = static_cast<unsigned char *>(malloc(table_size + names_size));
  if (!block) return fail(XOF_ERR_NO_MEMORY, -1L);
  auto *symbols = reinterpret_cast<xof_symbol *>(block);
  char *names = reinterpret_cast<char *>(block + table_size);
  for (size_t i = 0; i < entries.size(); ++i) {
    const xof_symbol *sym = entries[i].first;
    xof_symbol &s = symbols[i];
    s = xof_symbol{};
    s.owner = abfd;
    // The synthetic symbol is local when its target is, else global. Its value is the entry's
    // offset within the PLT section.
    s.flags = XOF_SYM_SYNTHETIC | ((sym->flags & XOF_SYM_LOCAL) ? XOF_SYM_LOCAL : XOF_SYM_GLOBAL);
    s.section = plt;
    s.value = entries[i].second;
    s.name = names;
    names += sprintf(names, "%s@plt", sym->name) + 1;
  }
  *ret = symbols;
  return static_cast<long>(entries.size());
}

}  // namespace xof_internal

using namespace xof_internal;

extern "C" {

const char *xof_core_file_failing_command(xof *abfd) {
  // Null unless a core file yielded a command line.
  if (!abfd->elf || abfd->format != XOF_FORMAT_CORE || abfd->elf->core_command.empty()) return nullptr;
  return abfd->elf->core_command.c_str();
}

bool xof_elf_get_header_info(xof *abfd, xof_elf_header_info *info) {
  if (!abfd->elf) return fail(XOF_ERR_WRONG_FORMAT);
  *info = abfd->elf->header;
  return true;
}

int xof_elf_next_note(xof *abfd, xof_section *sec, uint64_t *offset, xof_elf_note *note) {
  // Returns 1 with NOTE filled and *OFFSET advanced, 0 past the last note, and -1 on error.
  if (!abfd->elf || sec->owner != abfd || sec->elf.sh_type != SHT_NOTE) return fail(XOF_ERR_INVALID_OPERATION, -1);
  // The section's own extent: a core file's note segments have no header.
  if (!abfd->bytes.contains(sec->filepos, sec->size)) return fail(XOF_ERR_FILE_TRUNCATED, -1);
  Bytes notes = abfd->bytes.sub(sec->filepos, sec->size);
  // Notes align to 8 bytes only when the section's alignment is 8, else to 4.
  uint64_t align = sec->elf.sh_addralign == 8 ? 8 : 4;
  auto pad = [align](uint64_t n) { return (n + align - 1) & ~(align - 1); };
  uint64_t off = *offset;
  if (off >= notes.size) return 0;
  if (!notes.contains(off, 12)) return fail(XOF_ERR_BAD_VALUE, -1);
  uint32_t namesz = load<uint32_t>(notes, off), descsz = load<uint32_t>(notes, off + 4);
  // Name and description each start aligned within the section (for
  // 8-byte aligned notes the 12-byte header and a 4-byte name make 16).
  uint64_t name_off = off + 12;
  // namesz is bounded first, so name_off + namesz cannot wrap.
  if (namesz > notes.size) return fail(XOF_ERR_BAD_VALUE, -1);
  // With 4-byte alignment, a note at 0 with namesz 5 has its name at 12 and its description at
  // pad(17) = 20. With descsz 136, the next note starts at 156.
  uint64_t desc_off = pad(name_off + namesz);
  if (!notes.contains(name_off, namesz) || !notes.contains(desc_off, descsz)) return fail(XOF_ERR_BAD_VALUE, -1);
  note->type = load<uint32_t>(notes, off + 8);
  note->name = reinterpret_cast<const char *>(notes.data + name_off);
  note->namesz = namesz;
  note->desc = notes.data + desc_off;
  note->descsz = descsz;
  *offset = pad(desc_off + descsz);
  return 1;
}

long xof_elf_group_members(xof *abfd, xof_section *group, uint32_t *flags, xof_section ***members) {
  if (!abfd->elf || group->owner != abfd || group->elf.sh_type != SHT_GROUP)
    return fail(XOF_ERR_INVALID_OPERATION, -1L);
  Bytes words;
  if (!section_bytes(abfd, group->elf.index, &words)) return -1;
  // Word 0 holds the flags, so at least 4 bytes are needed.
  if (words.size < 4) return fail(XOF_ERR_BAD_VALUE, -1L);
  *flags = load<uint32_t>(words, 0);
  uint64_t n = words.size / 4 - 1;
  // The list is malloc'd with room for every word plus a null terminator and handed to the caller.
  // Indices that are 0 or out of range are dropped, so the count can be smaller than the word
  // count.
  auto **list = static_cast<xof_section **>(malloc((n + 1) * sizeof(xof_section *)));
  if (!list) return fail(XOF_ERR_NO_MEMORY, -1L);
  long count = 0;
  for (uint64_t i = 1; i <= n; ++i) {
    uint32_t index = load<uint32_t>(words, i * 4);
    if (index != 0 && index < abfd->elf->by_index.size()) list[count++] = abfd->elf->by_index[index];
  }
  list[count] = nullptr;
  *members = list;
  return count;
}

}  // extern "C"
