// Relocatable output (-r): input sections of one name joined into one
// output section at address zero, every symbol kept (globals once,
// resolved), relocations carried over against the output's section
// symbols or the symbols themselves.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "link.h"

using namespace xof_internal;

namespace {

// Decides which input sections are copied into the relocatable output. Symbol tables, string
// tables, relocation sections, extended index tables and group sections are all rebuilt by run(),
// so they are dropped here, and a discarded section is never kept.
bool keep_for_relocatable(const xof_section *sec) {
  uint32_t type = sec->elf.sh_type;
  if (sec->discarded || type == SHT_NULL || type == SHT_GROUP || type == SHT_SYMTAB || type == SHT_STRTAB ||
      type == SHT_REL || type == SHT_RELA || type == SHT_SYMTAB_SHNDX)
    return false;
  // Unallocated contents (debugging sections, .comment, notes) are kept
  // with their relocations; other kinds hold symbol indexes of their file.
  return (sec->elf.sh_flags & SHF_ALLOC) || type == SHT_PROGBITS || type == SHT_NOTE;
}

// Builds one ET_REL image for ELF class E in the single call run(). It places sections, then
// writes symbols, contents with relocations, and headers. Each step reads the index maps the
// earlier steps filled, and the tables only ever grow, so a second run() would append to the same
// state.
template <typename E>
class RelocatableWriter {
 public:
  RelocatableWriter(xof *output, xof_link_info *info) : out_(output), info_(info), t_(info->hash) {}
  bool run();

 private:
  // One output section, the input sections placed in it in placement order, and its relocation
  // records already encoded as E::Rel or E::Rela bytes.
  struct Out {
    xof_section *section;
    std::vector<xof_section *> inputs;
    std::vector<unsigned char> relocs;
  };
  // Appends S and its terminator to the symbol string table and returns where it starts. Names are
  // never shared. The table opens with one zero byte, so the first name lands at 1; after "foo"
  // the next lands at 5.
  uint32_t add_string(const char *s) {
    uint32_t at = static_cast<uint32_t>(strtab_.size());
    strtab_.append(s).push_back('\0');
    return at;
  }
  // Appends one symbol entry whose index is symbols_.size() before the call. Callers that need the
  // index record it in symbol_index_ first. A null NAME gets name offset 0, as the section symbols
  // do.
  void add_symbol(const char *name, uint64_t value, uint64_t size, unsigned char info, unsigned char other,
                  uint16_t shndx) {
    typename E::Sym s{};
    s.st_name = name ? add_string(name) : 0;
    s.st_value = value;
    s.st_size = size;
    s.st_info = info;
    s.st_other = other;
    s.st_shndx = shndx;
    symbols_.push_back(s);
  }
  // Header index of the output section IN was placed in. Gives SHN_UNDEF when IN is null,
  // unplaced, or its output has no entry in index_of_.
  uint16_t shndx_of(const xof_section *in) const {
    auto it = index_of_.find(in && in->output_section ? in->output_section : nullptr);
    return it == index_of_.end() ? SHN_UNDEF : it->second;
  }

  // A COMDAT group kept in the output: its input section, signature and
  // the outputs (indexes in outs_) of its members.
  struct Group {
    const xof_section *input;
    std::string signature;
    // Indexes into outs_, each listed once. The matching header index is each one plus first_out.
    std::vector<size_t> members;
  };
  void collect_groups();
  uint32_t signature_index(const Group &g);
  // Symbol index of the section symbol of IN's output section, or 0. Section symbols sit at
  // 1..outs_.size() in outs_ order, while output headers start at groups_.size()+1. With 2 groups,
  // output 0 has header 3 and symbol 3-2=1.
  uint32_t section_symbol_of(const xof_section *in) const {
    auto it = index_of_.find(in && in->output_section ? in->output_section : nullptr);
    return it == index_of_.end() ? 0 : static_cast<uint32_t>(it->second - groups_.size());
  }

  xof *out_;
  xof_link_info *info_;
  xof_link_hash_table *t_;
  std::vector<Out> outs_;
  // Filled by collect_groups(). Its size fixes first_out, so it must be complete before index_of_
  // is built.
  std::vector<Group> groups_;
  std::unordered_map<const xof_section *, uint16_t> index_of_;   // output section -> header index
  std::vector<typename E::Sym> symbols_;
  std::string strtab_ = std::string(1, '\0');
  std::unordered_map<const void *, uint32_t> symbol_index_;      // entry or local symbol
};

// Keeps every input SHT_GROUP section that carries GRP_COMDAT and still has a member placed in one
// of outs_. It reads output_section, so it must run after placement. A negative member count adds
// no members, and such a group is dropped.
template <typename E>
void RelocatableWriter<E>::collect_groups() {
  std::unordered_map<const xof_section *, size_t> out_index;
  for (size_t i = 0; i < outs_.size(); ++i) out_index[outs_[i].section] = i;
  for (LinkInput &in : t_->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next) {
      if (sec->elf.sh_type != SHT_GROUP) continue;
      uint32_t flags = 0;
      xof_section **members = nullptr;
      long count = xof_elf_group_members(in.abfd, sec, &flags, &members);
      // Without a group name, the signature falls back to the group section's own name.
      Group g{sec, sec->elf.group_name ? sec->elf.group_name : sec->name, {}};
      for (long k = 0; k < count; ++k) {
        const xof_section *member = members[k];
        // Members that were discarded or never placed, for example a truncated input skipped in
        // run(), add nothing.
        if (!member || member->discarded || !member->output_section) continue;
        auto found = out_index.find(member->output_section);
        // Several members joined into one output section appear once in the member list.
        if (found != out_index.end() &&
            std::find(g.members.begin(), g.members.end(), found->second) == g.members.end())
          g.members.push_back(found->second);
      }
      free(members);
      if ((flags & GRP_COMDAT) && !g.members.empty()) groups_.push_back(std::move(g));
    }
}

// The symbol naming a group: the global of that name, else a local of the
// group's file, else the section symbol of its first member.
template <typename E>
uint32_t RelocatableWriter<E>::signature_index(const Group &g) {
  if (xof_link_hash_entry *h = xof_link_hash_lookup(t_, g.signature.c_str(), false, false, true)) {
    auto found = symbol_index_.find(h);
    if (found != symbol_index_.end()) return found->second;
  }
  for (LinkInput &in : t_->inputs) {
    if (in.abfd != g.input->owner) continue;
    // Stops one short of the end of in.symbols, the same bound run() uses when writing locals, so
    // only symbols that may have an index are searched.
    for (size_t k = 0; k + 1 < in.symbols.size(); ++k) {
      const xof_symbol *sym = in.symbols[k];
      if (ELF32_ST_BIND(sym->elf_info) != STB_LOCAL || !sym->name || g.signature != sym->name) continue;
      auto found = symbol_index_.find(sym);
      if (found != symbol_index_.end()) return found->second;
    }
  }
  // Last resort is the section symbol of the first member. Section symbols were written at index
  // i+1 for output i.
  return static_cast<uint32_t>(g.members.front() + 1);
}

template <typename E>
bool RelocatableWriter<E>::run() {
  LinkOutput *lo = link_output(out_);
  // Members of a COMDAT group keep output sections of their own, so that
  // the group can be written again.
  std::map<std::pair<std::string, const xof_section *>, size_t> by_name;
  // The key is the name plus the owning group section. Ordinary sections of one name (group null)
  // join one output, while COMDAT members of different groups stay apart.
  for (LinkInput &in : t_->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next) {
      if (!keep_for_relocatable(sec)) continue;
      // Contents must lie within the file bytes, which NOBITS sections do not have. A skipped
      // section stays unplaced, so its local symbols and relocations are left out later too.
      if (sec->elf.sh_type != SHT_NOBITS && !in.abfd->bytes.contains(sec->filepos, sec->size)) {
        xof_set_error(XOF_ERR_FILE_TRUNCATED);
        report_bad_input(info_, in.abfd, sec);
        continue;
      }
      // Keeps the shift at 276 below 32 bits and each size within kMaxImage before it is added to
      // an output.
      if (sec->alignment_power >= 32 || sec->size > kMaxImage) {
        xof_set_error(XOF_ERR_FILE_TOO_BIG);
        report_bad_input(info_, in.abfd, sec);
        continue;
      }
      const xof_section *group = (sec->elf.sh_flags & SHF_GROUP) ? sec->elf.group : nullptr;
      auto [it, added] = by_name.emplace(std::make_pair(std::string(sec->name), group), outs_.size());
      if (added) {
        xof_section *out = new_section(out_, lo->names.emplace_back(sec->name).c_str(), true);
        out->elf.sh_type = sec->elf.sh_type;
        // SHF_GROUP survives only on outputs that belong to a group.
        out->elf.sh_flags = sec->elf.sh_flags & ~(group ? 0 : uint64_t{SHF_GROUP});
        out->elf.sh_entsize = sec->elf.sh_entsize;
        // Starts at 1 and grows at 277 to the largest alignment among the inputs.
        out->elf.sh_addralign = 1;
        outs_.push_back({out, {}, {}});
      }
      Out &o = outs_[it->second];
      // An output that begins as NOBITS takes the contents type once any input with bytes joins,
      // so those bytes are written into the file.
      if (o.section->elf.sh_type == SHT_NOBITS && sec->elf.sh_type != SHT_NOBITS) o.section->elf.sh_type = sec->elf.sh_type;
      uint64_t align = uint64_t{1} << sec->alignment_power;
      o.section->elf.sh_addralign = std::max(o.section->elf.sh_addralign, align);
      // Rounds up to the input's alignment. An output of size 5 receiving an input with align 4
      // places it at (5+3)&~3 = 8, and the size becomes 8 plus the input's size.
      uint64_t offset = (o.section->size + align - 1) & ~(align - 1);
      sec->output_section = o.section;
      sec->output_offset = offset;
      o.section->size = offset + sec->size;
      o.inputs.push_back(sec);
    }
  collect_groups();
  const size_t first_out = groups_.size() + 1;   // group sections come before their members
  // Output headers follow the null header and the group headers: with 2 groups, outs_[0] gets
  // index 3.
  for (size_t i = 0; i < outs_.size(); ++i) index_of_[outs_[i].section] = static_cast<uint16_t>(i + first_out);
  // Zeros the inputs do not hold (uninitialised inputs among contents,
  // alignment padding) are bounded, as in executables.
  uint64_t contents = 0, total = 0;
  for (const Out &o : outs_)
    if (o.section->elf.sh_type != SHT_NOBITS) {
      total += o.section->size;
      for (const xof_section *in : o.inputs) contents += in->elf.sh_type == SHT_NOBITS ? 0 : in->size;
    }
  // total counts every byte of outputs with contents, and contents counts only bytes the inputs
  // supply. For an output of 0x100 bytes holding 0xF0 input bytes, 0x10 padding bytes count
  // against kZeroRoom.
  if (total > kMaxImage || total - contents > kZeroRoom) return fail(XOF_ERR_FILE_TOO_BIG);

  // Symbols: null, one section symbol per output section, the locals of
  // every input, then the globals.
  symbols_.push_back(typename E::Sym{});
  // One section symbol per output, at index i+1, in the same order as the headers.
  for (size_t i = 0; i < outs_.size(); ++i)
    add_symbol(nullptr, 0, 0, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), 0, static_cast<uint16_t>(i + first_out));
  for (LinkInput &in : t_->inputs)
    for (size_t k = 0; k + 1 < in.symbols.size(); ++k) {
      xof_symbol *sym = in.symbols[k];
      // Input section symbols are replaced by the output ones written above.
      if (ELF32_ST_BIND(sym->elf_info) != STB_LOCAL || (sym->flags & XOF_SYM_SECTION_SYM)) continue;
      bool abs = xof_is_abs_section(sym->section);
      // Absolute symbols are kept whatever their section; others need a placed section.
      if (!abs && (sym->section->discarded || !sym->section->output_section)) continue;
      symbol_index_[sym] = static_cast<uint32_t>(symbols_.size());
      // Outputs sit at address zero, so a value is its offset within the output section.
      add_symbol(sym->name, abs ? sym->value : sym->section->output_offset + sym->value, sym->elf_size,
                 sym->elf_info, sym->elf_other, abs ? SHN_ABS : shndx_of(sym->section));
    }
  // Every local precedes this index, which append_tables receives as the first global.
  uint32_t first_global = static_cast<uint32_t>(symbols_.size());
  for (xof_link_hash_entry &h : t_->entries) {
    if (h.type == xof_link_hash_new || h.type == xof_link_hash_indirect) continue;
    symbol_index_[&h] = static_cast<uint32_t>(symbols_.size());
    switch (h.type) {
      case xof_link_hash_defined:
      case xof_link_hash_defweak: {
        bool abs = xof_is_abs_section(h.u.def.section);
        unsigned char bind = h.type == xof_link_hash_defweak ? STB_WEAK : STB_GLOBAL;
        add_symbol(h.name, abs ? h.u.def.value : h.u.def.section->output_offset + h.u.def.value, h.size,
                   ELF32_ST_INFO(bind, h.elf_type), h.visibility, abs ? SHN_ABS : shndx_of(h.u.def.section));
        break;
      }
      case xof_link_hash_common:
        // Common symbols carry their alignment as the value, as ELF does for SHN_COMMON.
        add_symbol(h.name, uint64_t{1} << h.u.c.alignment_power, h.u.c.size, ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT),
                   h.visibility, SHN_COMMON);
        break;
      // Undefined and undefined-weak entries, and any other kind not handled above.
      default:
        add_symbol(h.name, 0, 0,
                   ELF32_ST_INFO(h.type == xof_link_hash_undefweak ? STB_WEAK : STB_GLOBAL, STT_NOTYPE),
                   h.visibility, SHN_UNDEF);
        break;
    }
  }

  // Contents, with relocations carried over.
  std::vector<unsigned char> image(sizeof(typename E::Ehdr), 0);
  std::vector<uint64_t> offsets(outs_.size());
  bool rela = t_->backend->rela;
  for (size_t i = 0; i < outs_.size(); ++i) {
    Out &o = outs_[i];
    // The file offset needs no more than a page's alignment.
    uint64_t align = std::min<uint64_t>(std::max<uint64_t>(o.section->elf.sh_addralign, 1), 0x1000);
    image.resize((image.size() + align - 1) / align * align);
    offsets[i] = image.size();
    // NOBITS outputs get an offset but no bytes in the file.
    if (o.section->elf.sh_type == SHT_NOBITS) continue;
    image.resize(image.size() + o.section->size, 0);
    for (xof_section *in : o.inputs) {
      unsigned char *dest = image.data() + offsets[i] + in->output_offset;
      // NOBITS inputs inside a contents output keep the zeros from the resize above.
      if (in->elf.sh_type != SHT_NOBITS && in->size)
        if (const unsigned char *data = xof_section_data(in->owner, in)) memcpy(dest, data, in->size);
      long bound = xof_get_reloc_upper_bound(in->owner, in);
      // A bound of at most one pointer's size is taken as no relocations.
      if (bound <= static_cast<long>(sizeof(xof_reloc *))) continue;
      LinkInput *li = nullptr;
      // Finds the input whose symbol array the relocations are canonicalised against. If several
      // match, the last one wins.
      for (LinkInput &candidate : t_->inputs)
        if (candidate.abfd == in->owner) li = &candidate;
      std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
      long count = li ? xof_canonicalize_reloc(in->owner, in, relocs.data(), li->symbols.data()) : -1;
      if (count < 0) {
        report_bad_input(info_, in->owner, in);
        continue;
      }
      for (long r = 0; r < count; ++r) {
        const xof_reloc *rel = relocs[r];
        unsigned size = rel->howto->size;
        // Checks that the field fits inside the section without overflowing: address first, then
        // size against the room left.
        if (rel->address > in->size || size > in->size - rel->address) {
          xof_link_problem p{};
          p.kind = XOF_LINK_BAD_RELOC;
          p.input = in->owner;
          p.section = in;
          p.offset = rel->address;
          p.reloc = rel->howto->name;
          report_problem(info_, p);
          continue;
        }
        xof_symbol *sym = *rel->sym_ptr_ptr;
        // userdata is read as a hash entry only for symbols owned by this input. The entry is then
        // looked up again by name, and operator[] gives index 0 to an entry that was never
        // written.
        auto *h = static_cast<xof_link_hash_entry *>(sym->owner == in->owner ? sym->userdata : nullptr);
        if (h) h = xof_link_hash_lookup(t_, h->name, false, false, true);
        int64_t addend = static_cast<int64_t>(rel->addend);
        uint32_t index = 0;
        int64_t shift = 0;   // added to the addend: the section's place in its output
        if (h) {
          index = symbol_index_[h];
        } else if (sym->flags & XOF_SYM_SECTION_SYM) {
          index = section_symbol_of(sym->section);
          shift = sym->section->discarded ? 0 : static_cast<int64_t>(sym->section->output_offset);
        } else {
          auto it = symbol_index_.find(sym);
          index = it == symbol_index_.end() ? 0 : it->second;
        }
        // Offsets are relative to the output section, which starts at zero.
        uint64_t where = in->output_offset + rel->address;
        if (rela) {
          typename E::Rela out{};
          out.r_offset = where;
          out.r_info = E::rel_info(index, rel->howto->type);
          out.r_addend = addend + shift;
          o.relocs.insert(o.relocs.end(), reinterpret_cast<unsigned char *>(&out),
                          reinterpret_cast<unsigned char *>(&out) + sizeof out);
        } else {
          // REL keeps its addend in the section bytes, so the shift is applied to the stored
          // 32-bit field. Other sizes are left as read.
          if (shift && size == 4) {
            int32_t v;
            memcpy(&v, dest + rel->address, 4);
            v += static_cast<int32_t>(shift);
            memcpy(dest + rel->address, &v, 4);
          }
          typename E::Rel out{};
          out.r_offset = where;
          out.r_info = E::rel_info(index, rel->howto->type);
          o.relocs.insert(o.relocs.end(), reinterpret_cast<unsigned char *>(&out),
                          reinterpret_cast<unsigned char *>(&out) + sizeof out);
        }
      }
    }
  }

  // Section headers: the outputs, their relocation sections, the tables.
  std::string shstr(1, '\0');
  auto name = [&](const std::string &n) {
    uint32_t at = static_cast<uint32_t>(shstr.size());
    shstr.append(n).push_back('\0');
    return at;
  };
  std::vector<typename E::Shdr> shdrs(1, typename E::Shdr{});
  // The symbol table's header follows the groups, the outputs and one header per non-empty
  // relocation list. Two groups, three outputs and two relocation lists give 1+2+3+2 = 8.
  uint32_t symtab_index = static_cast<uint32_t>(first_out + outs_.size());
  for (const Out &o : outs_)
    if (!o.relocs.empty()) ++symtab_index;
  std::vector<uint16_t> reloc_index(outs_.size(), 0);
  // Relocation headers are numbered in outs_ order right after the outputs, and 0 marks none.
  // Group words at 436 need these numbers before any header is pushed.
  for (size_t i = 0, next = first_out + outs_.size(); i < outs_.size(); ++i)
    if (!outs_[i].relocs.empty()) reloc_index[i] = static_cast<uint16_t>(next++);
  // Group headers come first, at indexes 1..groups_.size(), matching the first_out set earlier.
  for (const Group &g : groups_) {
    // The flag word, then each member and the relocations that apply to it.
    std::vector<uint32_t> words(1, GRP_COMDAT);
    for (size_t i : g.members) {
      words.push_back(static_cast<uint32_t>(i + first_out));
      if (reloc_index[i]) words.push_back(reloc_index[i]);
    }
    typename E::Shdr sh{};
    sh.sh_name = name(".group");
    sh.sh_type = SHT_GROUP;
    sh.sh_offset = append_aligned(image, words.data(), words.size() * 4, 4);
    sh.sh_size = words.size() * 4;
    // SHT_GROUP links the symbol table, and sh_info holds the index of the signature symbol.
    sh.sh_link = symtab_index;
    sh.sh_info = signature_index(g);
    sh.sh_addralign = 4;
    sh.sh_entsize = 4;
    shdrs.push_back(sh);
  }
  for (size_t i = 0; i < outs_.size(); ++i) {
    typename E::Shdr sh{};
    sh.sh_name = name(outs_[i].section->name);
    sh.sh_type = outs_[i].section->elf.sh_type;
    sh.sh_flags = outs_[i].section->elf.sh_flags;
    sh.sh_offset = offsets[i];
    sh.sh_size = outs_[i].section->size;
    sh.sh_addralign = std::max<uint64_t>(outs_[i].section->elf.sh_addralign, 1);
    sh.sh_entsize = outs_[i].section->elf.sh_entsize;
    shdrs.push_back(sh);
  }
  for (size_t i = 0; i < outs_.size(); ++i) {
    if (outs_[i].relocs.empty()) continue;
    typename E::Shdr sh{};
    sh.sh_name = name(std::string(rela ? ".rela" : ".rel") + outs_[i].section->name);
    sh.sh_type = rela ? SHT_RELA : SHT_REL;
    sh.sh_flags = SHF_INFO_LINK;
    sh.sh_offset = append_aligned(image, outs_[i].relocs.data(), outs_[i].relocs.size(), E::kClass == ELFCLASS64 ? 8 : 4);
    sh.sh_size = outs_[i].relocs.size();
    sh.sh_link = symtab_index;
    // Points at the header of the output section these records apply to.
    sh.sh_info = static_cast<uint32_t>(i + first_out);
    sh.sh_addralign = E::kClass == ELFCLASS64 ? 8 : 4;
    sh.sh_entsize = rela ? sizeof(typename E::Rela) : sizeof(typename E::Rel);
    shdrs.push_back(sh);
  }
  uint64_t shoff = append_tables<E>(image, shdrs, symbols_, strtab_, shstr, first_global);

  typename E::Ehdr eh{};
  memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = E::kClass;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_REL;
  eh.e_machine = t_->backend->machine;
  eh.e_version = EV_CURRENT;
  eh.e_shoff = shoff;
  eh.e_ehsize = sizeof eh;
  eh.e_shentsize = sizeof(typename E::Shdr);
  eh.e_shnum = static_cast<uint16_t>(shdrs.size());
  // Takes the last header as the section-name table, so append_tables has to append it last.
  eh.e_shstrndx = static_cast<uint16_t>(shdrs.size() - 1);
  // Fills the bytes reserved at the start of the image.
  memcpy(image.data(), &eh, sizeof eh);
  lo->image = std::move(image);
  lo->relocatable = true;
  // Bad inputs were reported and skipped rather than stopping the link, so success depends on the
  // error count.
  return info_->errors == 0;
}

}  // namespace

namespace xof_internal {

// Picks the 32- or 64-bit writer from the backend's ELF class.
bool link_relocatable(xof *output, xof_link_info *info) {
  if (info->hash->backend->elf_class == ELFCLASS64) return RelocatableWriter<LinkElf64>(output, info).run();
  return RelocatableWriter<LinkElf32>(output, info).run();
}

}  // namespace xof_internal
