// The linker's own sections (GOT, ifunc PLT and IRELATIVE relocations,
// commons), link orders, and the built-in layout for callers without a
// linker script.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "link.h"

using namespace xof_internal;

namespace {

// Creates a section in the linker's own input and turns its ELF type and flags into xof flags.
// NOBITS sections have no contents, and a section is read-only unless SHF_WRITE is set.
xof_section *synthetic(xof_link_hash_table *t, SyntheticSection *s, const char *name, uint32_t type, uint64_t flags,
                       uint64_t align) {
  s->section = new_section(t->linker_input, name, true);
  s->section->flags = XOF_SEC_ALLOC | ((type == SHT_NOBITS) ? 0 : XOF_SEC_LOAD | XOF_SEC_HAS_CONTENTS) |
                      ((flags & SHF_EXECINSTR) ? XOF_SEC_CODE : 0) | ((flags & SHF_WRITE) ? 0 : XOF_SEC_READONLY);
  s->section->elf.sh_type = type;
  s->section->elf.sh_flags = flags;
  s->section->elf.sh_addralign = align;
  unsigned power = 0;
  while ((uint64_t{1} << power) < align) ++power;
  s->section->alignment_power = power;
  return s->section;
}

bool is_ifunc_symbol(const xof_symbol *sym, const xof_link_hash_entry *h) {
  // A global is an ifunc when its entry is defined with type STT_GNU_IFUNC. A local is judged by
  // its own type and must be defined.
  if (h) return (h->type == xof_link_hash_defined || h->type == xof_link_hash_defweak) && h->elf_type == STT_GNU_IFUNC;
  return ELF32_ST_TYPE(sym->elf_info) == STT_GNU_IFUNC && !xof_is_und_section(sym->section);
}

void add_got_slot(xof_link_hash_table *t, const void *key, xof_symbol *sym, xof_link_hash_table::SlotKind kind) {
  // TLS slots use a separate index map, so one symbol can hold both a TLS offset slot and an
  // address slot. A repeated request for the same key and kind is ignored.
  auto &index = kind == xof_link_hash_table::SlotKind::tp_offset ? t->tls_got_index : t->got_index;
  if (index.count(key)) return;
  index[key] = static_cast<uint32_t>(t->got_slots.size());
  t->got_slots.push_back({key, sym, kind});
}

// Notes the GOT slots and PLT entries the relocations of one section need.
bool scan_section(xof_link_info *info, LinkInput &in, xof_section *sec) {
  xof_link_hash_table *t = info->hash;
  if (sec->reloc_count == 0) return true;   // inputs of other flavours have no relocations to read
  long bound = xof_get_reloc_upper_bound(in.abfd, sec);
  // A bound of one pointer or less means there is only the terminator, so there are no
  // relocations; a negative bound is failure.
  if (bound <= static_cast<long>(sizeof(xof_reloc *))) return bound >= 0;
  std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
  long count = xof_canonicalize_reloc(in.abfd, sec, relocs.data(), in.symbols.data());
  if (count < 0) return false;
  for (long i = 0; i < count; ++i) {
    xof_symbol *sym = *relocs[i]->sym_ptr_ptr;
    // Only symbols owned by this input carry this link's entry in userdata.
    auto *h = static_cast<xof_link_hash_entry *>(sym->owner == in.abfd ? sym->userdata : nullptr);
    // Follows indirect chains, such as versioned names, to the entry that holds the definition.
    if (h) h = xof_link_hash_lookup(t, h->name, false, false, true);
    // Globals are keyed by entry, so every reference to the same global shares one slot. Locals
    // are keyed by their own symbol.
    const void *key = h ? static_cast<const void *>(h) : sym;
    // Each ifunc gets one PLT entry and one IRELATIVE GOT slot, and plt_got records that slot's
    // index.
    if (is_ifunc_symbol(sym, h) && !t->plt_index.count(key)) {
      t->plt_index[key] = static_cast<uint32_t>(t->plt_got.size());
      t->plt_got.push_back(static_cast<uint32_t>(t->got_slots.size()));
      t->got_slots.push_back({key, sym, xof_link_hash_table::SlotKind::irelative});
    }
    bool tls = false;
    if (t->backend->needs_got(relocs[i]->howto->type, &tls))
      add_got_slot(t, key, sym,
                   tls ? xof_link_hash_table::SlotKind::tp_offset : xof_link_hash_table::SlotKind::address);
  }
  return true;
}

// Output section of an input section in the built-in layout.
std::string output_name(const xof_section *sec) {
  static const char *const kPrefixes[] = {".text", ".rodata", ".data.rel.ro", ".data", ".bss", ".tdata", ".tbss",
                                          ".init_array", ".fini_array", ".preinit_array", ".gcc_except_table",
                                          ".ctors", ".dtors"};
  std::string name = sec->name;
  // Link-once sections go to their generic output by the letter after "linkonce.".
  if (name.rfind(".gnu.linkonce.t.", 0) == 0) return ".text";
  if (name.rfind(".gnu.linkonce.r.", 0) == 0) return ".rodata";
  if (name.rfind(".gnu.linkonce.d.", 0) == 0) return ".data";
  if (name.rfind(".gnu.linkonce.b.", 0) == 0) return ".bss";
  for (const char *prefix : kPrefixes) {
    size_t n = strlen(prefix);
    // A prefix matches only as the whole name or when followed by a dot, so ".text.foo" maps to
    // ".text" while ".textile" keeps its own name. ".data.rel.ro" is listed before ".data", so
    // ".data.rel.ro.local" maps to ".data.rel.ro".
    if (name.compare(0, n, prefix) == 0 && (name.size() == n || name[n] == '.')) return prefix;
  }
  if (sec->elf.sh_type == SHT_INIT_ARRAY) return ".init_array";
  if (sec->elf.sh_type == SHT_FINI_ARRAY) return ".fini_array";
  // Any other name becomes an output section of its own.
  return name;
}

// Order of output sections: headers' notes, read-only and code, then the
// writable segment with TLS first and .bss last.
int rank(const std::string &name, uint32_t type, uint64_t flags) {
  static const std::pair<const char *, int> kRanks[] = {
      {".rela.iplt", 10}, {".rel.iplt", 10}, {".init", 20}, {".text", 21}, {".iplt", 22}, {".fini", 23},
      {".rodata", 30}, {".eh_frame_hdr", 31}, {".eh_frame", 32}, {".gcc_except_table", 33}, {".tdata", 50}, {".tbss", 51},
      {".preinit_array", 52}, {".init_array", 53}, {".fini_array", 54}, {".ctors", 55}, {".dtors", 56},
      {".data.rel.ro", 57}, {".got", 58}, {".data", 60}, {".bss", 80}};
  // Exact names win. The fallback order is notes 5, code 24 (after .text), read-only 31, writable
  // contents 61 (after .data) and other writable NOBITS 79 (before .bss).
  for (auto &[n, r] : kRanks)
    if (name == n) return r;
  if (type == SHT_NOTE) return 5;
  if (flags & SHF_TLS) return type == SHT_NOBITS ? 51 : 50;
  if (flags & SHF_EXECINSTR) return 24;
  if (!(flags & SHF_WRITE)) return 31;
  return type == SHT_NOBITS ? 79 : 61;
}

// "init_array.00100" sorts by its number before the plain section.
unsigned long priority(const xof_section *sec) {
  const char *dot = strrchr(sec->name, '.');
  // Without a number after the last dot, a section returns the largest value and sorts after all
  // numbered ones. For example, ".init_array.00100" gives 100.
  if (!dot || dot == sec->name || dot[1] < '0' || dot[1] > '9') return ~0ul;
  return strtoul(dot + 1, nullptr, 10);
}

bool placeable(const xof_section *sec) {
  if (sec->discarded || !(sec->elf.sh_flags & SHF_ALLOC)) return false;
  // Property notes are merged into one of the linker's own.
  if (strcmp(sec->name, ".note.GNU-stack") == 0 ||
      (strcmp(sec->name, ".note.gnu.property") == 0 && !(sec->owner->flags & XOF_LINKER_CREATED)))
    return false;
  uint32_t type = sec->elf.sh_type;
  // Groups, symbol tables, string tables and null sections are never placed. Relocation sections
  // are placed only when the linker made them, as with the IRELATIVE table.
  return type != SHT_GROUP && type != SHT_SYMTAB && type != SHT_STRTAB && type != SHT_NULL &&
         ((type != SHT_REL && type != SHT_RELA) || sec->owner->flags & XOF_LINKER_CREATED);
}

// Sections every program keeps: start-up and exit arrays, notes, sections
// marked retained, and those a program finds through __start_/__stop_.
bool gc_root(const xof_section *sec) {
  static const char *const kPrefixes[] = {".init", ".fini", ".preinit_array", ".ctors", ".dtors"};
  uint32_t type = sec->elf.sh_type;
  if (type == SHT_NOTE || type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY || type == SHT_PREINIT_ARRAY) return true;
  if (sec->elf.sh_flags & SHF_GNU_RETAIN) return true;
  for (const char *prefix : kPrefixes) {
    size_t n = strlen(prefix);
    // A prefix counts only as the whole name or when followed by a dot.
    if (strncmp(sec->name, prefix, n) == 0 && (sec->name[n] == 0 || sec->name[n] == '.')) return true;
  }
  // Names that are C identifiers can be reached by a program through __start_ and __stop_ symbols.
  return c_identifier(sec->name);
}

// work is a stack of live sections whose relocations have not yet been followed. input_of maps
// each file to its link input, because reading relocations needs that input's symbol list.
struct Collector {
  xof_link_hash_table *t;
  std::vector<std::pair<LinkInput *, xof_section *>> work;
  std::unordered_map<const xof *, LinkInput *> input_of;

  void mark(xof_section *sec) {
    // Ignores null, already marked, discarded and special sections. It also ignores sections whose
    // file is not a link input, such as files added only for their symbols.
    if (!sec || sec->gc_mark || sec->discarded || !sec->owner || xof_is_abs_section(sec) ||
        xof_is_und_section(sec) || xof_is_com_section(sec))
      return;
    auto it = input_of.find(sec->owner);
    if (it == input_of.end()) return;
    // The mark is set before the push, so each section is followed once.
    sec->gc_mark = true;
    work.push_back({it->second, sec});
  }
  void mark_symbol(const char *name) {
    xof_link_hash_entry *h = xof_link_hash_lookup(t, name, false, false, true);
    if (h && (h->type == xof_link_hash_defined || h->type == xof_link_hash_defweak)) mark(h->u.def.section);
  }
  // Follows the relocations of one live section; .eh_frame keeps only
  // what is not code (personality pointers and tables), so that the
  // unwinding entries of unused functions do not keep them.
  void follow(LinkInput &in, xof_section *sec) {
    if (sec->reloc_count == 0) return;
    long bound = xof_get_reloc_upper_bound(in.abfd, sec);
    if (bound <= static_cast<long>(sizeof(xof_reloc *))) return;
    std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
    long count = xof_canonicalize_reloc(in.abfd, sec, relocs.data(), in.symbols.data());
    bool eh_frame = strcmp(sec->name, ".eh_frame") == 0;
    for (long i = 0; i < count; ++i) {
      xof_symbol *sym = *relocs[i]->sym_ptr_ptr;
      auto *h = static_cast<xof_link_hash_entry *>(sym->owner == in.abfd ? sym->userdata : nullptr);
      if (h) h = xof_link_hash_lookup(t, h->name, false, false, true);
      // A global leads to its section only when it is defined; undefined and common targets give
      // null, which mark ignores. A local leads to its own section.
      xof_section *target = h ? ((h->type == xof_link_hash_defined || h->type == xof_link_hash_defweak)
                                     ? h->u.def.section
                                     : nullptr)
                              : sym->section;
      if (eh_frame && target && (target->elf.sh_flags & SHF_EXECINSTR)) continue;
      mark(target);
    }
  }
};

// Drops the allocated sections no root reaches through relocations.
void collect_garbage(xof_link_info *info) {
  Collector c{info->hash, {}, {}};
  for (LinkInput &in : info->hash->inputs) c.input_of[in.abfd] = &in;
  // The entry symbol defaults to "_start". Named roots that are not defined are skipped.
  c.mark_symbol(info->entry ? info->entry : "_start");
  if (info->keep)
    for (const char *const *k = info->keep; *k; ++k) c.mark_symbol(*k);
  // .eh_frame is always a root, but following it skips code targets, so it cannot keep functions
  // alive.
  for (LinkInput &in : info->hash->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next)
      if (placeable(sec) && (gc_root(sec) || strcmp(sec->name, ".eh_frame") == 0 ||
                             (info->keep_section && info->keep_section(sec, info->keep_data))))
        c.mark(sec);
  while (!c.work.empty()) {
    auto [in, sec] = c.work.back();
    c.work.pop_back();
    c.follow(*in, sec);
  }
  // Every placeable section that was never marked is dropped. Sections that are not placeable are
  // left untouched.
  for (LinkInput &in : info->hash->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next)
      if (placeable(sec) && !sec->gc_mark) sec->discarded = true;
}

// The x86 feature bits (IBT, shadow stack) an input's property note
// declares; 0 when it has none.
uint32_t x86_features(xof *input, unsigned word) {
  xof_section *sec = xof_get_section_by_name(input, ".note.gnu.property");
  if (!sec || sec->elf.sh_type != SHT_NOTE) return 0;
  uint64_t offset = 0;
  xof_elf_note note;
  while (xof_elf_next_note(input, sec, &offset, &note) == 1) {
    // Only type-0 property notes named "GNU" are read.
    if (note.type != NT_GNU_PROPERTY_TYPE_0 || note.namesz != 4 || memcmp(note.name, "GNU", 4) != 0) continue;
    // Each property is a type, a size and data padded to the word size. For example, with size 4
    // and word 8 the next property starts 16 bytes later.
    for (uint32_t at = 0; note.descsz - at >= 8 && at <= note.descsz;) {
      uint32_t type, size;
      memcpy(&type, note.desc + at, 4);
      memcpy(&size, note.desc + at + 4, 4);
      // A property that claims more data than remains ends the scan.
      if (size > note.descsz - at - 8) break;
      if (type == GNU_PROPERTY_X86_FEATURE_1_AND && size == 4) {
        uint32_t bits;
        memcpy(&bits, note.desc + at + 8, 4);
        return bits;
      }
      at += 8 + ((size + word - 1) / word * word);
    }
  }
  return 0;
}

// A feature is on in the output only when every input has it on.
void make_property_note(xof_link_hash_table *t) {
  unsigned word = t->backend->elf_class == ELFCLASS64 ? 8 : 4;
  // Starts with all bits set and ANDs in each input. An input with no note gives 0 and clears
  // every feature.
  uint32_t features = ~0u;
  bool any = false;
  for (LinkInput &in : t->inputs) {
    features &= x86_features(in.abfd, word);
    any = true;
  }
  if (!any || !features) return;
  synthetic(t, &t->property, ".note.gnu.property", SHT_NOTE, SHF_ALLOC, word);
  // The descriptor holds the 8-byte property header, 4 bytes of bits and padding to the word size:
  // 16 bytes for 64-bit, 12 for 32-bit.
  uint32_t descsz = word == 8 ? 16 : 12;
  uint32_t words[] = {4, descsz, NT_GNU_PROPERTY_TYPE_0, 0x00554e47 /* "GNU" */,
                      GNU_PROPERTY_X86_FEATURE_1_AND, 4, features, 0};
  auto *bytes = reinterpret_cast<const unsigned char *>(words);
  // The 16-byte note header plus the descriptor, so the trailing zero word is kept only for 64-bit
  // (32 bytes against 28).
  t->property.bytes.assign(bytes, bytes + 16 + descsz);
  t->property.section->size = t->property.bytes.size();
}

}  // namespace

namespace xof_internal {

bool c_identifier(const char *name) {
  // An empty name is not an identifier. A leading digit is accepted.
  if (!*name) return false;
  for (const char *p = name; *p; ++p)
    if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
  return true;
}

LinkOutput *link_output(xof *output) {
  if (!output->link) output->link = std::make_shared<LinkOutput>();
  return output->link.get();
}

}  // namespace xof_internal

bool xof_link_size_sections(xof *output, xof_link_info *info) {
  xof_link_hash_table *t = info->hash;
  // Sizing runs once, and later calls return true even if the first run reported problems.
  if (t->sized) return true;
  t->sized = true;
  const LinkBackend *b = t->backend;
  // Garbage collection runs before the linker's sections exist and while commons are still
  // commons, which mark ignores.
  if (info->gc_sections) collect_garbage(info);
  t->linker_input = new_handle("linker stubs", output->target);
  t->linker_input->format = XOF_FORMAT_OBJECT;
  t->linker_input->flags |= XOF_LINKER_CREATED;
  unsigned word = b->elf_class == ELFCLASS64 ? 8 : 4;
  synthetic(t, &t->rel_iplt, b->rel_iplt_name, b->rela ? SHT_RELA : SHT_REL, SHF_ALLOC, word);
  synthetic(t, &t->iplt, ".iplt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16);
  synthetic(t, &t->got, ".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, word);
  synthetic(t, &t->common, "COMMON", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 16);
  // Created as COMMON, then renamed, so output_name places it with the inputs' .bss.
  t->common.section->name = ".bss";

  // Commons become definitions in the linker's .bss.
  uint64_t common_size = 0;
  // Commons are placed in creation order, each at the next offset aligned to its power. For
  // example, 4 bytes at power 2 go at 0, and 8 bytes at power 3 then go at 8, for 16 bytes in all.
  // The section's alignment rises to the largest power.
  for (xof_link_hash_entry &h : t->entries) {
    if (h.type != xof_link_hash_common) continue;
    uint64_t align = uint64_t{1} << h.u.c.alignment_power;
    common_size = (common_size + align - 1) & ~(align - 1);
    if (h.u.c.alignment_power > t->common.section->alignment_power) {
      t->common.section->alignment_power = h.u.c.alignment_power;
      t->common.section->elf.sh_addralign = align;
    }
    uint64_t size = h.u.c.size;
    h.type = xof_link_hash_defined;
    h.u.def.section = t->common.section;
    h.u.def.value = common_size;
    h.size = size;
    common_size += size;
  }
  t->common.section->size = common_size;

  // GOT slot 0 is reserved, empty, before scanning adds other slots.
  t->got_slots.push_back({nullptr, nullptr, xof_link_hash_table::SlotKind::address});
  bool ok = true;
  for (LinkInput &in : t->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next) {
      if (!placeable(sec)) continue;
      // Contents said to lie past the end of the file, or sizes and
      // alignments no address space holds: dropped, reported.
      if (sec->elf.sh_type != SHT_NOBITS && !in.abfd->bytes.contains(sec->filepos, sec->size)) {
        xof_set_error(XOF_ERR_FILE_TRUNCATED);
        sec->discarded = true;
      } else if (sec->alignment_power >= 32 || sec->size >= (uint64_t{1} << 48)) {
        xof_set_error(XOF_ERR_FILE_TOO_BIG);
        sec->discarded = true;
      } else if (scan_section(info, in, sec)) {
        continue;
      }
      report_bad_input(info, in.abfd, sec);
      ok = false;
    }
  // After the checks above: merged sections no longer match their file.
  merge_sections(t);
  // The lookup table is sized for every FDE of the kept .eh_frame inputs, as a 12-byte header plus
  // 8 bytes per FDE.
  uint64_t fdes = 0;
  for (LinkInput &in : t->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next)
      if (placeable(sec) && strcmp(sec->name, ".eh_frame") == 0)
        if (const unsigned char *data = xof_section_data(in.abfd, sec)) fdes += count_fdes(data, sec->size);
  if (fdes) {
    synthetic(t, &t->eh_frame_hdr, ".eh_frame_hdr", SHT_PROGBITS, SHF_ALLOC, 4);
    t->eh_frame_hdr.bytes.assign(12 + 8 * fdes, 0);
    t->eh_frame_hdr.section->size = t->eh_frame_hdr.bytes.size();
  }
  make_property_note(t);
  if (info->build_id) {
    // namesz, descsz, type NT_GNU_BUILD_ID, "GNU", then the 20-byte id.
    synthetic(t, &t->build_id, ".note.gnu.build-id", SHT_NOTE, SHF_ALLOC, 4);
    static const unsigned char kHeader[16] = {4, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0};
    t->build_id.bytes.assign(kHeader, kHeader + 16);
    // The 20 id bytes stay zero here.
    t->build_id.bytes.resize(36, 0);
    t->build_id.section->size = 36;
  }
  // The GOT and PLT are sized only after every input has been scanned. A REL entry takes 2 words
  // (offset, info), and a RELA entry adds an addend for 3.
  size_t nplt = t->plt_got.size();
  t->got.bytes.assign(t->got_slots.size() * b->got_entry_size, 0);
  t->iplt.bytes.assign(nplt * b->plt_entry_size, 0);
  t->rel_iplt.bytes.assign(nplt * (b->rela ? 3 : 2) * word, 0);
  t->got.section->size = t->got.bytes.size();
  t->iplt.section->size = t->iplt.bytes.size();
  t->rel_iplt.section->size = t->rel_iplt.bytes.size();
  t->rel_iplt.section->elf.sh_entsize = (b->rela ? 3 : 2) * word;
  // The linker's input is added last, with an empty symbol list, so the default layout places its
  // sections after all others with the same output name.
  t->inputs.emplace_back().abfd = t->linker_input;
  t->inputs.back().symbols.assign(1, nullptr);
  t->input_list.back() = t->linker_input;
  t->input_list.push_back(nullptr);
  return ok;
}

xof_link_order *xof_new_link_order(xof_section *output_section) {
  if (!output_section || !output_section->owner) return fail(XOF_ERR_INVALID_OPERATION, static_cast<xof_link_order *>(nullptr));
  // Each output section has its own list of link orders. A new order is linked from the one before
  // it through next.
  auto &list = link_output(output_section->owner)->orders[output_section];
  xof_link_order *order = &list.emplace_back();
  if (list.size() > 1) list[list.size() - 2].next = order;
  return order;
}

xof_link_order *xof_link_orders(xof_section *output_section) {
  if (!output_section->owner || !output_section->owner->link) return nullptr;
  auto &orders = output_section->owner->link->orders;
  auto it = orders.find(output_section);
  // Returns the head of the section's chain, or null when it has none.
  return it == orders.end() || it->second.empty() ? nullptr : &it->second.front();
}

bool xof_link_default_layout(xof *output, xof_link_info *info) {
  xof_link_hash_table *t = info->hash;
  if (!xof_link_size_sections(output, info)) return false;
  LinkOutput *lo = link_output(output);
  struct Out {
    std::string name;
    int rank;
    uint32_t type = SHT_PROGBITS;
    uint64_t flags = 0;
    std::vector<xof_section *> inputs;
  };
  // Outputs are keyed by name, so after the stable sort, outputs of equal rank follow name order.
  std::map<std::string, Out> outs;
  for (LinkInput &in : t->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next) {
      if (!placeable(sec)) continue;
      std::string name = output_name(sec);
      Out &o = outs[name];
      // The first input fixes the output's type and rank. A NOBITS output becomes PROGBITS once
      // any input with contents joins it.
      if (o.inputs.empty()) {
        o.name = name;
        o.type = sec->elf.sh_type;
        o.rank = rank(name, sec->elf.sh_type, sec->elf.sh_flags);
      } else if (o.type == SHT_NOBITS && sec->elf.sh_type != SHT_NOBITS) {
        o.type = sec->elf.sh_type;
      }
      o.flags |= sec->elf.sh_flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR | SHF_TLS);
      o.inputs.push_back(sec);
    }
  std::vector<Out *> order;
  for (auto &[name, o] : outs) order.push_back(&o);
  std::stable_sort(order.begin(), order.end(), [](const Out *a, const Out *b) { return a->rank < b->rank; });

  const LinkBackend *b = t->backend;
  unsigned notes = 0;
  for (Out *o : order) notes += o->type == SHT_NOTE;
  uint64_t ehdr = b->elf_class == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  uint64_t phdr = b->elf_class == ELFCLASS64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  // One program header for each note output plus five more, all placed straight after the ELF
  // header at the base address.
  lo->headers_size = ehdr + phdr * (notes + 5);
  const uint64_t page = 0x1000;
  uint64_t addr = b->base_address + lo->headers_size;
  bool writable = false;
  for (Out *o : order) {
    // Start-up and exit arrays are sorted by their numeric suffix, with plain sections last and
    // ties kept in input order.
    if (o->name == ".init_array" || o->name == ".fini_array" || o->name == ".preinit_array")
      std::stable_sort(o->inputs.begin(), o->inputs.end(),
                       [](const xof_section *x, const xof_section *y) { return priority(x) < priority(y); });
    uint64_t align = 1;
    for (xof_section *in : o->inputs) align = std::max<uint64_t>(align, uint64_t{1} << in->alignment_power);
    if ((o->flags & SHF_WRITE) && !writable) {
      writable = true;
      // The address moves a page but keeps its offset within the page; for example, 0x401234
      // becomes 0x402234.
      addr += page;   // a new page for the writable segment, same offset in it
    }
    addr = (addr + align - 1) & ~(align - 1);
    uint32_t flags = XOF_SEC_ALLOC | (o->type == SHT_NOBITS ? 0 : XOF_SEC_LOAD | XOF_SEC_HAS_CONTENTS) |
                     (o->flags & SHF_EXECINSTR ? XOF_SEC_CODE : 0) | (o->flags & SHF_WRITE ? 0 : XOF_SEC_READONLY) |
                     (o->flags & SHF_TLS ? XOF_SEC_THREAD_LOCAL : 0);
    const char *name = lo->names.emplace_back(o->name).c_str();
    xof_section *out = new_section(output, name, true);
    out->flags = flags;
    out->vma = out->lma = addr;
    out->elf.sh_type = o->type;
    out->elf.sh_flags = o->flags;
    out->elf.sh_addralign = align;
    out->alignment_power = 0;
    while ((uint64_t{1} << out->alignment_power) < align) ++out->alignment_power;
    uint64_t offset = 0;
    // Inputs are packed at their own alignments; for example, offset 0x13 with alignment 8 becomes
    // 0x18. Each input records its output section and offset, and each gets one indirect link
    // order.
    for (xof_section *in : o->inputs) {
      uint64_t a = uint64_t{1} << in->alignment_power;
      offset = (offset + a - 1) & ~(a - 1);
      xof_link_order *lorder = xof_new_link_order(out);
      lorder->type = xof_indirect_link_order;
      lorder->offset = offset;
      lorder->size = in->size;
      lorder->u.section = in;
      in->output_section = out;
      in->output_offset = offset;
      offset += in->size;
    }
    out->size = offset;
    // .tbss takes no room in the address space of what follows it.
    if (!(o->type == SHT_NOBITS && (o->flags & SHF_TLS))) addr += offset;
  }
  return true;
}
