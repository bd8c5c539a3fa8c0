// The final link: linker-defined symbols, undefined references, the
// segment layout and the ELF image of a static executable (one template
// over the ELF class), relocation of every placed input section.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "link.h"

using namespace xof_internal;

namespace {

// Rounds v up to the next multiple of a, and leaves v as it is when a is 0 or 1. For example,
// align_up(0x1234, 0x1000) = (0x1234 + 0xfff) / 0x1000 * 0x1000 = 0x2000. The division means a
// need not be a power of two.
uint64_t align_up(uint64_t v, uint64_t a) { return a > 1 ? (v + a - 1) / a * a : v; }

// Weak definitions count as defined. Undefined entries, and every other entry type, do not.
bool entry_defined(const xof_link_hash_entry *h) {
  return h->type == xof_link_hash_defined || h->type == xof_link_hash_defweak;
}

// An undefined entry yields 0. An absolute definition yields its value unchanged. Any other
// definition is a section and offset, which merged_address turns into a final address.
uint64_t entry_address(const xof_link_hash_table *t, const xof_link_hash_entry *h) {
  if (!entry_defined(h)) return 0;
  if (xof_is_abs_section(h->u.def.section)) return h->u.def.value;
  return merged_address(t, h->u.def.section, h->u.def.value);
}

// Wrapping the list in a struct lets fill_eh_frame_hdr pass it through the void pointer of its
// in_code callback. After collect, allocated sections come first, sorted by address, and the
// non-allocated ones follow in creation order.
struct OutputSections {
  std::vector<xof_section *> all;   // in output order (allocated by address)
};

// Gives a still-undefined entry NAME the value V (an absolute symbol).
void define(xof_link_hash_table *t, const char *name, uint64_t v) {
  // A name with no entry in the table is not added. Only names already present and still undefined
  // get a value, so a definition from an input always wins over the linker's.
  xof_link_hash_entry *h = xof_link_hash_lookup(t, name, false, false, true);
  if (!h || entry_defined(h)) return;
  h->type = xof_link_hash_defined;
  h->u.def.section = xof_abs_section_ptr;
  h->u.def.value = v;
  h->linker_defined = true;
  h->visibility = STV_HIDDEN;
}

// One pass over the allocated output sections finds the bounds. These are the lowest address, the
// highest end, the end of file-backed contents, the end of code and the first uninitialised
// section. It also defines __start_/__stop_ pairs. This runs before layout and relocation, which
// read these entries as ordinary definitions.
void define_linker_symbols(xof *output, xof_link_hash_table *t, const OutputSections &outs) {
  uint64_t first = UINT64_MAX, end = 0, edata = 0, etext = 0, bss = 0;
  for (xof_section *s : outs.all) {
    if (!(s->elf.sh_flags & SHF_ALLOC)) continue;
    first = std::min(first, s->vma);
    // Thread-local zeros (.tbss) are excluded from _end and from __bss_start, because they take no
    // address range of their own in the image.
    bool tbss = s->elf.sh_type == SHT_NOBITS && (s->elf.sh_flags & SHF_TLS);
    if (!tbss) end = std::max(end, s->vma + s->size);
    if (s->elf.sh_type != SHT_NOBITS) edata = std::max(edata, s->vma + s->size);
    else if (!tbss && !bss) bss = s->vma;
    if (s->elf.sh_flags & SHF_EXECINSTR) etext = std::max(etext, s->vma + s->size);
    // Only names that are valid C identifiers get the pair. For example, "my_table" at 0x402000
    // with size 0x30 gives __start_my_table = 0x402000 and __stop_my_table = 0x402030.
    if (c_identifier(s->name)) {
      define(t, (std::string("__start_") + s->name).c_str(), s->vma);
      define(t, (std::string("__stop_") + s->name).c_str(), s->vma + s->size);
    }
  }
  if (first == UINT64_MAX) first = 0;
  const LinkBackend *b = t->backend;
  // The header symbols take the page start of the lowest section. For example, a first section at
  // 0x401120 gives 0x401000.
  uint64_t base = first & ~uint64_t{0xfff};
  define(t, "__ehdr_start", base);
  define(t, "__executable_start", base);
  // The backend names these symbols. They bracket the IRELATIVE relocation records that
  // fill_synthetic writes into rel_iplt.
  uint64_t rel = section_address(t->rel_iplt.section);
  define(t, b->iplt_start_symbol, rel);
  define(t, b->iplt_end_symbol, rel + t->rel_iplt.section->size);
  define(t, "_GLOBAL_OFFSET_TABLE_", section_address(t->got.section));
  static const char *const kArrays[] = {"preinit_array", "init_array", "fini_array"};
  for (const char *a : kArrays) {
    xof_section *s = xof_get_section_by_name(output, (std::string(".") + a).c_str());
    // When an array section is absent, its start and end symbols both take edata, so the range
    // they describe is empty.
    uint64_t start = s ? s->vma : edata, stop = s ? s->vma + s->size : edata;
    define(t, (std::string("__") + a + "_start").c_str(), start);
    define(t, (std::string("__") + a + "_end").c_str(), stop);
  }
  for (const char *n : {"_etext", "etext", "__etext"}) define(t, n, etext);
  for (const char *n : {"_edata", "edata"}) define(t, n, edata);
  // Without any uninitialised section, __bss_start falls back to edata.
  define(t, "__bss_start", bss ? bss : edata);
  for (const char *n : {"_end", "end"}) define(t, n, end);
}

// start and end span every TLS section, and file_end is the end of the last initialised one. align
// is the largest TLS alignment, and offset is the file offset of the first TLS section. tp() puts
// the thread pointer just past the block rounded to align. For example, start 0x404000, end
// 0x404014 and align 16 give tp 0x404020. A variable at 0x404008 then has offset -0x18.
struct Tls {
  uint64_t start = 0, end = 0, file_end = 0, align = 1, offset = 0;
  bool present = false;
  uint64_t tp() const { return start + align_up(end - start, align); }
};

// E supplies the ELF record types and kClass. run drives the steps in a fixed order, and each
// later step reads the addresses, offsets_ and image_ that earlier steps produced.
template <typename E>
class Writer {
 public:
  Writer(xof *output, xof_link_info *info) : out_(output), info_(info), t_(info->hash) {}
  bool run();

 private:
  struct Segment {
    uint32_t type, flags;
    uint64_t offset, vaddr, filesz, memsz, align, paddr;
  };
  // Returns the linker-made section whose bytes live in a SyntheticSection buffer rather than in
  // an input file, or null if sec is not one of them.
  const SyntheticSection *synthetic_of(const xof_section *sec) const;
  void collect();
  bool layout();
  void map_segments(uint64_t headers);
  void fill_synthetic();
  void copy_and_relocate();
  bool relocate(LinkInput &in, xof_section *sec, unsigned char *base);
  uint64_t symbol_value(const LinkInput &in, xof_symbol *sym, xof_link_hash_entry **hp, bool *defined, bool *ifunc);
  // For example, with 8-byte entries, slot 3 lies 24 bytes past the start of the GOT.
  uint64_t slot_address(uint32_t slot) const {
    return section_address(t_->got.section) + uint64_t{slot} * t_->backend->got_entry_size;
  }
  void write_headers(uint64_t shoff, uint16_t shnum, uint16_t shstrndx);
  unsigned char *image_of(const xof_section *in);
  void fill_eh_frame_hdr();
  void fill_build_id();
  void append_locals(std::vector<typename E::Sym> &syms, std::string &str,
                     const std::unordered_map<const xof_section *, uint16_t> &index_of);

  xof *out_;
  xof_link_info *info_;
  xof_link_hash_table *t_;
  OutputSections outs_;
  // Indexed in parallel with outs_.all. Layout fills it, and the copy, relocation and
  // section-header steps read it.
  std::vector<uint64_t> offsets_;   // file offset of each output section
  std::vector<Segment> segments_;
  Tls tls_;
  std::vector<unsigned char> image_;
  // Set by layout. It covers the headers, loaded contents and non-allocated sections. The symbol
  // and string tables and section headers are appended to image_ later.
  uint64_t image_size_ = 0;
  // Shared across all sections, so each undefined symbol is reported once for the whole link.
  std::unordered_set<const xof_link_hash_entry *> reported_undefined_;
};

template <typename E>
const SyntheticSection *Writer<E>::synthetic_of(const xof_section *sec) const {
  for (const SyntheticSection *s : {&t_->got, &t_->iplt, &t_->rel_iplt, &t_->eh_frame_hdr, &t_->build_id, &t_->property})
    if (s->section == sec) return s;
  return nullptr;
}

// Places input sections by the link orders, fills in the ELF type and
// flags of output sections a caller made from their input sections, and
// orders the allocated ones by address.
template <typename E>
void Writer<E>::collect() {
  // Link orders give each input section its output_section and output_offset here. section_address
  // and image_of depend on these later.
  for (xof_section *s = out_->first_section; s; s = s->next) {
    // The link orders say where each input section went.
    for (xof_link_order *o = xof_link_orders(s); o; o = o->next)
      if (o->type == xof_indirect_link_order && o->u.section) {
        o->u.section->output_section = s;
        o->u.section->output_offset = o->offset;
      }
    // A type of 0 means the caller left it unset, so it is derived from the inputs. The section
    // stays NOBITS only if every order is an input with no contents. For example, .bss inputs
    // alone stay NOBITS, while .data plus .bss gives PROGBITS.
    if (s->elf.sh_type == 0) {
      s->elf.sh_type = SHT_NOBITS;
      uint64_t align = 1;
      for (xof_link_order *o = xof_link_orders(s); o; o = o->next) {
        if (o->type != xof_indirect_link_order) {
          s->elf.sh_type = SHT_PROGBITS;
          continue;
        }
        const xof_section *in = o->u.section;
        // The first input with contents decides the type, and later inputs do not change it.
        if (in->elf.sh_type != SHT_NOBITS && s->elf.sh_type == SHT_NOBITS) s->elf.sh_type = in->elf.sh_type;
        s->elf.sh_flags |= in->elf.sh_flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR | SHF_TLS);
        // The section alignment is the largest input alignment, 2^alignment_power. For example,
        // powers 2 and 4 give 16.
        align = std::max<uint64_t>(align, uint64_t{1} << in->alignment_power);
      }
      if ((s->flags & XOF_SEC_HAS_CONTENTS) && s->elf.sh_type == SHT_NOBITS) s->elf.sh_type = SHT_PROGBITS;
      if (s->flags & XOF_SEC_ALLOC) s->elf.sh_flags |= SHF_ALLOC;
      s->elf.sh_addralign = align;
    }
    outs_.all.push_back(s);
  }
  // Allocated sections sort before non-allocated ones, and allocated ones sort by ascending vma.
  // Two non-allocated sections compare equal, so the stable sort keeps their creation order.
  // Layout relies on the allocated ones forming a prefix.
  std::stable_sort(outs_.all.begin(), outs_.all.end(), [](const xof_section *a, const xof_section *b) {
    bool aa = a->elf.sh_flags & SHF_ALLOC, ba = b->elf.sh_flags & SHF_ALLOC;
    if (aa != ba) return aa;
    return aa && a->vma < b->vma;
  });
}

// Groups allocated sections into PT_LOAD segments (a new one where the
// writable bit changes or addresses jump, or where the caller's program
// headers say), then gives every section a file offset congruent to its
// address modulo the page size.
template <typename E>
bool Writer<E>::layout() {
  const uint64_t page = 0x1000;
  struct Group {
    size_t first, last;
    bool write, exec;
    long load;   // the caller's PT_LOAD holding it (-1: none, or no caller's map)
  };
  // With the caller's map, the first PT_LOAD that names a section holds it.
  std::unordered_map<const xof_section *, long> load_of;
  // With a caller's map, segments follow that map. Otherwise they are chosen automatically from
  // the rules below.
  const bool mapped = info_->segments != nullptr;
  for (unsigned k = 0; mapped && k < info_->segment_count; ++k) {
    const xof_link_segment &seg = info_->segments[k];
    if (seg.type != PT_LOAD) continue;
    // emplace does not overwrite, so a section listed in several PT_LOADs belongs to the first of
    // them.
    for (unsigned j = 0; j < seg.section_count; ++j) load_of.emplace(seg.sections[j], k);
  }
  std::vector<Group> groups;
  uint64_t prev_end = 0;
  bool prev_nobits = false;
  for (size_t i = 0; i < outs_.all.size(); ++i) {
    xof_section *s = outs_.all[i];
    // The sort guarantees that nothing allocated follows the first non-allocated section.
    if (!(s->elf.sh_flags & SHF_ALLOC)) break;
    bool tbss = s->elf.sh_type == SHT_NOBITS && (s->elf.sh_flags & SHF_TLS);
    if (s->elf.sh_flags & SHF_TLS) {
      if (!tls_.present) tls_.start = s->vma;
      tls_.present = true;
      tls_.end = std::max(tls_.end, s->vma + s->size);
      if (!tbss) tls_.file_end = s->vma + s->size;
      tls_.align = std::max<uint64_t>(tls_.align, s->elf.sh_addralign);
    }
    bool write = s->elf.sh_flags & SHF_WRITE;
    bool nobits = s->elf.sh_type == SHT_NOBITS;
    auto found = load_of.find(s);
    long load = found == load_of.end() ? -1 : found->second;
    // Contents after uninitialised space start a segment of their own
    // rather than filling the file with zeros.
    bool split = mapped ? groups.empty() || groups.back().load != load || load < 0 || s->vma < prev_end
                        : groups.empty() || groups.back().write != write || s->vma < prev_end ||
                              s->vma - prev_end > page || (prev_nobits && !nobits);
    if (split) groups.push_back({i, i, write, false, load});
    // .tbss is left out of prev_end and prev_nobits. Sections following it may reuse its
    // addresses, and counting it would split groups for no reason.
    if (!tbss) prev_nobits = nobits;
    groups.back().last = i;
    groups.back().write |= write;
    groups.back().exec |= (s->elf.sh_flags & SHF_EXECINSTR) != 0;
    if (!tbss) prev_end = s->vma + s->size;
  }
  unsigned notes = 0;
  for (xof_section *s : outs_.all) notes += s->elf.sh_type == SHT_NOTE && (s->elf.sh_flags & SHF_ALLOC);
  bool eh_frame_hdr = t_->eh_frame_hdr.section && t_->eh_frame_hdr.section->output_section;
  bool property = t_->property.section && t_->property.section->output_section;
  // The header size must be known before any section is placed. Automatically, one header goes to
  // each group, allocated note, TLS block, eh_frame_hdr and property note, plus one for
  // PT_GNU_STACK. This matches exactly what is pushed below.
  size_t phnum = mapped ? info_->segment_count
                        : groups.size() + notes + (tls_.present ? 1 : 0) + (eh_frame_hdr ? 1 : 0) + (property ? 1 : 0) + 1;
  // For example, an ELF64 file with 6 headers needs 64 + 6 * 56 = 400 bytes.
  uint64_t headers = sizeof(typename E::Ehdr) + phnum * sizeof(typename E::Phdr);

  offsets_.assign(outs_.all.size(), 0);
  uint64_t cur = headers;
  std::vector<Segment> loads;
  for (size_t g = 0; g < groups.size(); ++g) {
    xof_section *first = outs_.all[groups[g].first];
    // Moves cur forward to the next offset congruent to the address modulo the page. With cur
    // 0x190, vma 0x401000 gives 0x1000 and vma 0x401190 gives 0x190. The masking keeps this right
    // even when the subtraction wraps.
    uint64_t off = cur + ((first->vma - cur) & (page - 1));
    Segment seg{PT_LOAD, PF_R | (groups[g].write ? PF_W : 0u) | (groups[g].exec ? PF_X : 0u), off, first->vma, 0, 0, page, 0};
    // The first segment also maps the headers when they fit before it,
    // and a segment asked to hold the file header must.
    bool filehdr = mapped && groups[g].load >= 0 && info_->segments[groups[g].load].filehdr;
    // The first automatic group also maps the headers when they fit below its first section within
    // the same page. For example, vma 0x401190 at offset 0x190 gives a segment at offset 0 with
    // vaddr 0x401000.
    if ((g == 0 && !mapped && first->vma % page >= headers && first->vma % page == off % page && off < page) ||
        filehdr) {
      if (first->vma < off) return fail(XOF_ERR_BAD_VALUE);   // no room for the headers below it
      seg.vaddr = first->vma - off;
      seg.offset = 0;
    }
    uint64_t file_end = seg.offset, mem_end = seg.vaddr;
    for (size_t i = groups[g].first; i <= groups[g].last; ++i) {
      xof_section *s = outs_.all[i];
      // Within a segment, file offsets keep the same distances as addresses, including gaps of up
      // to a page.
      offsets_[i] = seg.offset + (s->vma - seg.vaddr);
      bool tbss = s->elf.sh_type == SHT_NOBITS && (s->elf.sh_flags & SHF_TLS);
      // Uninitialised sections add to memsz only, so a trailing .bss needs no file space.
      if (s->elf.sh_type != SHT_NOBITS) file_end = std::max(file_end, offsets_[i] + s->size);
      if (!tbss) mem_end = std::max(mem_end, s->vma + s->size);
    }
    seg.filesz = file_end - seg.offset;
    seg.memsz = mem_end - seg.vaddr;
    // An lma of 0 is taken as unset, so paddr equals vaddr.
    seg.paddr = seg.vaddr + (first->lma ? first->lma - first->vma : 0);
    if (mapped) {
      if (groups[g].load >= 0) loads.push_back(seg);
    } else {
      segments_.push_back(seg);
    }
    // The next group is placed after this group's file bytes.
    cur = std::max(cur, file_end);
  }
  // Allocated sections already have offsets here. This pass only emits PT_NOTEs and records the
  // TLS offset. Non-allocated sections go after all loaded contents, aligned to their alignment,
  // and NOBITS ones take no file space.
  for (size_t i = 0; i < outs_.all.size(); ++i) {
    xof_section *s = outs_.all[i];
    if (s->elf.sh_flags & SHF_ALLOC) {
      if (s->elf.sh_type == SHT_NOTE && !mapped) {
        segments_.push_back({PT_NOTE, PF_R, offsets_[i], s->vma, s->size, s->size, s->elf.sh_addralign, s->vma});
      }
      if (s->elf.sh_flags & SHF_TLS && s->vma == tls_.start) tls_.offset = offsets_[i];
      continue;
    }
    cur = align_up(cur, std::max<uint64_t>(s->elf.sh_addralign, 1));
    offsets_[i] = cur;
    if (s->elf.sh_type != SHT_NOBITS) cur += s->size;
  }
  image_size_ = cur;
  if (mapped) {
    map_segments(headers);
    return true;
  }
  // filesz covers the initialised TLS data only, while memsz also covers the zeros.
  if (tls_.present)
    segments_.push_back({PT_TLS, PF_R, tls_.offset, tls_.start, tls_.file_end - tls_.start, tls_.end - tls_.start,
                         tls_.align, tls_.start});
  if (eh_frame_hdr) {
    const xof_section *hdr = t_->eh_frame_hdr.section;
    // A synthetic section sits inside an output section, so its file offset is that section's
    // offset plus output_offset.
    size_t k = std::find(outs_.all.begin(), outs_.all.end(), hdr->output_section) - outs_.all.begin();
    segments_.push_back({PT_GNU_EH_FRAME, PF_R, offsets_[k] + hdr->output_offset, section_address(hdr), hdr->size,
                         hdr->size, 4, section_address(hdr)});
  }
  if (property) {
    const xof_section *note = t_->property.section;
    size_t k = std::find(outs_.all.begin(), outs_.all.end(), note->output_section) - outs_.all.begin();
    segments_.push_back({PT_GNU_PROPERTY, PF_R, offsets_[k] + note->output_offset, section_address(note), note->size,
                         note->size, note->elf.sh_addralign, section_address(note)});
  }
  // A PT_GNU_STACK with no size and only read and write flags asks for a non-executable stack.
  segments_.push_back({PT_GNU_STACK, PF_R | PF_W, 0, 0, 0, 0, 16, 0});
  return true;
}

// The caller's program headers, each spanning its sections (and the file
// or program headers when it asks for them).
template <typename E>
void Writer<E>::map_segments(uint64_t headers) {
  const uint64_t ehdr = sizeof(typename E::Ehdr);
  // The address of the file header, from the segment that maps it.
  uint64_t header_vaddr = 0, header_paddr = 0;
  std::vector<Segment> built;
  for (unsigned k = 0; k < info_->segment_count; ++k) {
    const xof_link_segment &want = info_->segments[k];
    // PT_LOAD segments take page alignment. Other types start at 1 and grow to their largest
    // section alignment.
    Segment seg{want.type, 0, 0, 0, 0, 0, want.type == PT_LOAD ? 0x1000u : 1u, 0};
    bool any = false, write = false, exec = false;
    uint64_t file_end = 0, mem_end = 0;
    for (unsigned j = 0; j < want.section_count; ++j) {
      const xof_section *s = want.sections[j];
      size_t i = std::find(outs_.all.begin(), outs_.all.end(), s) - outs_.all.begin();
      if (i == outs_.all.size() || !(s->elf.sh_flags & SHF_ALLOC)) continue;
      bool tbss = s->elf.sh_type == SHT_NOBITS && (s->elf.sh_flags & SHF_TLS);
      if (!any) {
        seg.offset = offsets_[i];
        seg.vaddr = s->vma;
        seg.paddr = s->lma ? s->lma : s->vma;
        file_end = offsets_[i];
        mem_end = s->vma;
        any = true;
      }
      if (s->elf.sh_type != SHT_NOBITS) file_end = std::max(file_end, offsets_[i] + s->size);
      // Thread-local zeros take no room in a loaded segment, only in PT_TLS.
      if (!tbss || want.type != PT_LOAD) mem_end = std::max(mem_end, s->vma + s->size);
      write |= (s->elf.sh_flags & SHF_WRITE) != 0;
      exec |= (s->elf.sh_flags & SHF_EXECINSTR) != 0;
      if (want.type != PT_LOAD) seg.align = std::max<uint64_t>(seg.align, s->elf.sh_addralign);
    }
    // A file-header segment is extended down to offset 0, and its addresses move down by the same
    // lead. For example, a first section at offset 0x190 and vaddr 0x401190 gives vaddr 0x401000.
    // With no sections, the segment covers just the headers at address 0.
    if (want.filehdr) {
      uint64_t lead = any ? seg.offset : headers;
      seg.vaddr = any ? seg.vaddr - lead : 0;
      seg.paddr = any ? seg.paddr - lead : 0;
      seg.offset = 0;
      if (!any) file_end = mem_end = headers;
      header_vaddr = seg.vaddr;
      header_paddr = seg.paddr;
    } else if (want.phdrs && !any) {
      seg.offset = ehdr;
      file_end = headers;
      seg.align = E::kClass == ELFCLASS64 ? 8 : 4;
    }
    // Taking the max keeps the sizes at zero rather than wrapping when no section moved the ends.
    seg.filesz = std::max(file_end, seg.offset) - seg.offset;
    seg.memsz = std::max(mem_end, seg.vaddr) - seg.vaddr;
    if (want.filehdr && !any) seg.memsz = seg.filesz;
    // The caller's flags win. Otherwise PT_GNU_STACK gets read and write, and any other segment
    // gets the union of its sections' flags.
    seg.flags = want.has_flags ? want.flags
                : want.type == PT_GNU_STACK ? PF_R | PF_W
                : PF_R | (write ? PF_W : 0u) | (exec ? PF_X : 0u);
    built.push_back(seg);
  }
  // A program-header segment of its own lies after the file header.
  for (unsigned k = 0; k < info_->segment_count; ++k) {
    const xof_link_segment &want = info_->segments[k];
    Segment &seg = built[k];
    // For example, a file header at 0x400000 puts the program headers at 0x400040 in ELF64.
    if (want.phdrs && !want.filehdr && seg.offset == ehdr) {
      seg.vaddr = header_vaddr + ehdr;
      seg.paddr = header_paddr + ehdr;
      seg.memsz = seg.filesz;
    }
    // An explicit physical address overrides everything computed above.
    if (want.has_paddr) seg.paddr = want.paddr;
  }
  segments_ = std::move(built);
}

// Returns S and reports whether the symbol is defined and whether it is an ifunc. userdata links a
// symbol to its hash entry only when this input owns the symbol. The name is looked up again so
// the value comes from the table's current entry. A local symbol in a discarded section counts as
// undefined and yields 0.
template <typename E>
uint64_t Writer<E>::symbol_value(const LinkInput &in, xof_symbol *sym, xof_link_hash_entry **hp, bool *defined,
                                 bool *ifunc) {
  auto *h = static_cast<xof_link_hash_entry *>(sym->owner == in.abfd ? sym->userdata : nullptr);
  if (h) h = xof_link_hash_lookup(t_, h->name, false, false, true);
  *hp = h;
  *ifunc = false;
  if (h) {
    *defined = entry_defined(h);
    *ifunc = *defined && h->elf_type == STT_GNU_IFUNC;
    return entry_address(t_, h);
  }
  *defined = !xof_is_und_section(sym->section) && !sym->section->discarded;
  *ifunc = *defined && ELF32_ST_TYPE(sym->elf_info) == STT_GNU_IFUNC;
  if (xof_is_abs_section(sym->section)) return sym->value;
  return *defined ? merged_address(t_, sym->section, sym->value) : 0;
}

// The GOT (addresses and thread-pointer offsets), the ifunc PLT entries and
// their IRELATIVE relocations, now that addresses are known.
template <typename E>
void Writer<E>::fill_synthetic() {
  // Fills every GOT slot from index 1 on, now that addresses are final. tp_offset slots hold the
  // symbol address minus the thread pointer. An irelative slot also writes one relocation record
  // into rel_iplt, which is 3 words with RELA and 2 with REL. For example, with 64-bit RELA, PLT
  // index 2 writes at byte 48. It then writes the PLT entry that jumps through the slot.
  const LinkBackend *b = t_->backend;
  unsigned word = b->got_entry_size;
  // Stores word bytes of v, 4 or 8 according to the backend's GOT entry size.
  auto put = [&](unsigned char *p, uint64_t v) { memcpy(p, &v, word); };
  for (size_t i = 1; i < t_->got_slots.size(); ++i) {
    const auto &slot = t_->got_slots[i];
    const auto *h = static_cast<const xof_link_hash_entry *>(slot.sym && slot.sym->userdata == slot.key ? slot.key : nullptr);
    uint64_t value = h ? entry_address(t_, h)
                       : (xof_is_abs_section(slot.sym->section) ? slot.sym->value
                                                                 : merged_address(t_, slot.sym->section, slot.sym->value));
    auto plt = t_->plt_index.find(slot.key);
    switch (slot.kind) {
      case xof_link_hash_table::SlotKind::address:
        // When the symbol has a PLT entry, the GOT holds that entry's address instead of the
        // symbol's.
        if (plt != t_->plt_index.end())
          value = section_address(t_->iplt.section) + uint64_t{plt->second} * b->plt_entry_size;
        break;
      case xof_link_hash_table::SlotKind::tp_offset: value -= tls_.tp(); break;
      case xof_link_hash_table::SlotKind::irelative: {
        unsigned char *r = t_->rel_iplt.bytes.data() + uint64_t{plt->second} * (b->rela ? 3 : 2) * word;
        put(r, slot_address(static_cast<uint32_t>(i)));
        uint64_t rinfo = word == 8 ? (uint64_t{0} << 32 | b->irelative_type) : b->irelative_type;
        put(r + word, rinfo);
        // With RELA, the resolver address goes in the record's addend and the slot holds 0. With
        // REL, the slot itself holds the resolver address.
        if (b->rela) {
          put(r + 2 * word, value);
          value = 0;
        }
        b->write_plt(t_->iplt.bytes.data() + uint64_t{plt->second} * b->plt_entry_size,
                     section_address(t_->iplt.section) + uint64_t{plt->second} * b->plt_entry_size,
                     slot_address(static_cast<uint32_t>(i)));
        break;
      }
    }
    put(t_->got.bytes.data() + i * word, value);
  }
}

// Reads the section's relocations and applies each through the backend with a RelocSite that
// describes S, A, P, G and the TLS values. Problems are reported one relocation at a time and the
// loop goes on. It returns false only when the relocations cannot be read.
template <typename E>
bool Writer<E>::relocate(LinkInput &in, xof_section *sec, unsigned char *base) {
  if (sec->reloc_count == 0) return true;
  long bound = xof_get_reloc_upper_bound(in.abfd, sec);
  // A bound of at most one pointer leaves room only for the terminator, so there is nothing to
  // apply. A negative bound is an error.
  if (bound <= static_cast<long>(sizeof(xof_reloc *))) return bound >= 0;
  std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
  long count = xof_canonicalize_reloc(in.abfd, sec, relocs.data(), in.symbols.data());
  if (count < 0) return false;
  const LinkBackend *b = t_->backend;
  bool skip_next = false;
  for (long i = 0; i < count; ++i) {
    const xof_reloc *r = relocs[i];
    // The backend sets skip_next through site.skip_next when rewriting one relocation also covers
    // the record after it.
    if (skip_next) {
      skip_next = false;
      continue;
    }
    xof_link_problem problem{};
    problem.input = in.abfd;
    problem.section = sec;
    problem.offset = r->address;
    problem.reloc = r->howto->name;
    unsigned size = std::max(r->howto->size, 1u);
    // The field of size bytes must lie inside the section. The test subtracts rather than adds, so
    // it cannot overflow. For example, section size 0x10, address 0xc and size 8 fails because 8 >
    // 4.
    if (r->address > sec->size || size > sec->size - r->address) {
      problem.kind = XOF_LINK_BAD_RELOC;
      report_problem(info_, problem);
      continue;
    }
    RelocSite site{};
    site.info = info_;
    site.input = in.abfd;
    site.section = sec;
    site.reloc = r;
    site.place = base + r->address;
    // P is the run-time address of the patched field.
    site.P = section_address(sec) + r->address;
    bool ifunc = false;
    xof_symbol *sym = *r->sym_ptr_ptr;
    site.S = symbol_value(in, sym, &site.h, &site.defined, &ifunc);
    const void *key = site.h ? static_cast<const void *>(site.h) : sym;
    // A reference to an ifunc resolves to its PLT entry, which jumps through the GOT slot that
    // fill_synthetic prepared.
    if (ifunc) {
      auto plt = t_->plt_index.find(key);
      if (plt != t_->plt_index.end())
        site.S = section_address(t_->iplt.section) + uint64_t{plt->second} * b->plt_entry_size;
    }
    // With REL, the addend is read from the bytes at the place, which the copy pass has already
    // filled.
    site.A = b->rela ? static_cast<int64_t>(r->addend) : b->implicit_addend(r->howto->size, site.place);
    // A section symbol names a string of a merged section by its addend.
    if ((sym->flags & XOF_SYM_SECTION_SYM) && site.defined && t_->merged.count(sym->section)) {
      // For example, an addend of 5 against a merged string section maps offset value + 5 to its
      // merged address. A is then zeroed so it is not added twice.
      site.S = merged_address(t_, sym->section, sym->value + static_cast<uint64_t>(site.A));
      site.A = 0;
    }
    bool tls = false;
    // G is set only when a slot exists. TLS references use the separate thread-pointer-offset
    // slots.
    if (b->needs_got(r->howto->type, &tls)) {
      auto &index = tls ? t_->tls_got_index : t_->got_index;
      auto slot = index.find(key);
      if (slot != index.end()) site.G = slot_address(slot->second);
    }
    site.GOT = section_address(t_->got.section);
    site.TP = tls_.tp();
    site.tls_start = tls_.start;
    site.skip_next = &skip_next;
    // A strong reference to a symbol nobody defines, reported once per
    // symbol at its first use (a rewritten TLS call is no use).
    if (site.h && site.h->type == xof_link_hash_undefined) {
      if (reported_undefined_.insert(site.h).second) {
        xof_link_problem undefined = problem;
        undefined.kind = XOF_LINK_UNDEFINED_REFERENCE;
        undefined.name = site.h->name;
        report_problem(info_, undefined);
      }
      // Every reference to an undefined entry skips apply, not just the first, so its place keeps
      // the input bytes.
      continue;
    }
    // The backend sets the problem kind on failure. The name comes from the hash entry, or from
    // the local symbol when there is none.
    if (!b->apply(site, &problem.kind)) {
      problem.name = site.h ? site.h->name : sym->name;
      report_problem(info_, problem);
    }
  }
  return true;
}

template <typename E>
void Writer<E>::copy_and_relocate() {
  for (size_t i = 0; i < outs_.all.size(); ++i) {
    xof_section *out = outs_.all[i];
    if (out->elf.sh_type == SHT_NOBITS) continue;
    for (xof_link_order *o = xof_link_orders(out); o; o = o->next) {
      // Orders that would overrun their output section are skipped, so no write leaves that
      // section's bytes.
      if (o->offset > out->size || o->size > out->size - o->offset) continue;
      unsigned char *dest = image_.data() + offsets_[i] + o->offset;
      if (o->type == xof_data_link_order) {
        // The fill pattern repeats. For example, a 1-byte pattern over 16 bytes writes it 16
        // times. A fill_size of 0 is treated as 1.
        unsigned n = std::max(o->u.data.fill_size, 1u);
        for (uint64_t k = 0; k < o->size; ++k) dest[k] = o->u.data.fill[k % n];
        continue;
      }
      xof_section *in = o->u.section;
      if (!in || in->elf.sh_type == SHT_NOBITS || in->size == 0) continue;
      uint64_t n = std::min(in->size, o->size);
      // Merged sections take their rewritten bytes rather than the input file's.
      auto merged = t_->merged_bytes.find(in);
      if (merged != t_->merged_bytes.end()) {
        memcpy(dest, merged->second.data(), std::min<uint64_t>(n, merged->second.size()));
        continue;
      }
      if (const SyntheticSection *s = synthetic_of(in)) {
        memcpy(dest, s->bytes.data(), std::min<uint64_t>(n, s->bytes.size()));
        continue;
      }
      const unsigned char *data = xof_section_data(in->owner, in);
      if (!data) {
        report_bad_input(info_, in->owner, in);
        continue;
      }
      memcpy(dest, data, n);
    }
  }
  for (LinkInput &in : t_->inputs) {
    // The linker's own input holds the synthetic sections, whose bytes are already final.
    if (in.abfd == t_->linker_input) continue;
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next) {
      xof_section *out = sec->output_section;
      // Sections without file bytes have nothing to patch.
      if (!out || sec->discarded || sec->elf.sh_type == SHT_NOBITS || out->elf.sh_type == SHT_NOBITS) continue;
      size_t index = std::find(outs_.all.begin(), outs_.all.end(), out) - outs_.all.begin();
      if (index == outs_.all.size() || sec->output_offset > out->size || sec->size > out->size - sec->output_offset)
        continue;
      if (!relocate(in, sec, image_.data() + offsets_[index] + sec->output_offset))
        report_bad_input(info_, in.abfd, sec);
    }
  }
}

// Where an input section's bytes are in the image (null: not placed).
template <typename E>
unsigned char *Writer<E>::image_of(const xof_section *in) {
  // Discarded sections, unplaced sections and sections inside NOBITS output have no bytes in the
  // image.
  if (!in || !in->output_section || in->discarded) return nullptr;
  size_t k = std::find(outs_.all.begin(), outs_.all.end(), in->output_section) - outs_.all.begin();
  if (k == outs_.all.size() || in->output_section->elf.sh_type == SHT_NOBITS) return nullptr;
  return image_.data() + offsets_[k] + in->output_offset;
}

template <typename E>
void Writer<E>::fill_eh_frame_hdr() {
  const xof_section *hdr = t_->eh_frame_hdr.section;
  xof_section *eh = xof_get_section_by_name(out_, ".eh_frame");
  unsigned char *dest = image_of(hdr);
  if (!dest || !eh || eh->elf.sh_type == SHT_NOBITS) return;
  size_t k = std::find(outs_.all.begin(), outs_.all.end(), eh) - outs_.all.begin();
  auto in_code = [](uint64_t address, void *data) {
    for (const xof_section *s : static_cast<OutputSections *>(data)->all)
      if ((s->elf.sh_flags & SHF_EXECINSTR) && address >= s->vma && address - s->vma < s->size) return true;
    return false;
  };
  write_eh_frame_hdr(dest, hdr->size, section_address(hdr), image_.data() + offsets_[k], eh->size, eh->vma,
                     t_->backend->got_entry_size, in_code, &outs_);
}

// The id is a 160-bit digest of the whole file with the id itself zero:
// three FNV-1a passes with different offsets, which tells builds apart
// (it is not meant to resist forgery).
template <typename E>
void Writer<E>::fill_build_id() {
  // Runs last in run, after the headers and tables are written, so the digest covers the final
  // file. Each pass multiplies by the same prime and differs only in its starting value. 20 of the
  // 24 digest bytes are copied 16 bytes into the note.
  unsigned char *note = image_of(t_->build_id.section);
  if (!note) return;
  uint64_t digest[3] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9e3779b97f4a7c15ull};
  for (uint64_t &h : digest)
    for (unsigned char byte : image_) {
      h ^= byte;
      h *= 0x100000001b3ull;
    }
  memcpy(note + 16, digest, 20);
}

// The local symbols of the inputs, each file's after its file symbol;
// section symbols and assembler temporaries (".L") stay out, and so do
// symbols of sections that were not placed.
template <typename E>
void Writer<E>::append_locals(std::vector<typename E::Sym> &syms, std::string &str,
                              const std::unordered_map<const xof_section *, uint16_t> &index_of) {
  // Each input's symbol array ends with a null pointer. File symbols are absolute with value 0.
  // Other locals need a placed output section with an index and take their merged address. Every
  // local goes before the first global.
  for (LinkInput &in : t_->inputs) {
    if (in.abfd == t_->linker_input) continue;
    for (xof_symbol *const *p = in.symbols.data(); *p; ++p) {
      const xof_symbol *sym = *p;
      if (ELF32_ST_BIND(sym->elf_info) != STB_LOCAL || !sym->name || !*sym->name) continue;
      unsigned type = ELF32_ST_TYPE(sym->elf_info);
      if (type == STT_SECTION || strncmp(sym->name, ".L", 2) == 0) continue;
      typename E::Sym s{};
      s.st_info = static_cast<unsigned char>(STB_LOCAL << 4 | type);
      s.st_other = sym->elf_other;
      s.st_size = sym->elf_size;
      if (type == STT_FILE || xof_is_abs_section(sym->section)) {
        s.st_shndx = SHN_ABS;
        s.st_value = type == STT_FILE ? 0 : sym->value;
      } else {
        if (sym->section->discarded || !sym->section->output_section) continue;
        auto found = index_of.find(sym->section->output_section);
        if (found == index_of.end()) continue;
        s.st_shndx = found->second;
        s.st_value = merged_address(t_, sym->section, sym->value);
      }
      s.st_name = static_cast<uint32_t>(str.size());
      str.append(sym->name).push_back('\0');
      syms.push_back(s);
    }
  }
}

template <typename E>
void Writer<E>::write_headers(uint64_t shoff, uint16_t shnum, uint16_t shstrndx) {
  typename E::Ehdr eh{};
  memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = E::kClass;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = t_->backend->machine;
  eh.e_version = EV_CURRENT;
  const char *entry_name = info_->entry ? info_->entry : "_start";
  xof_link_hash_entry *entry = xof_link_hash_lookup(t_, entry_name, false, false, true);
  xof_section *text = xof_get_section_by_name(out_, ".text");
  eh.e_entry = entry && entry_defined(entry) ? entry_address(t_, entry) : text ? text->vma : 0;
  eh.e_phoff = sizeof eh;
  eh.e_shoff = shoff;
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = sizeof(typename E::Phdr);
  eh.e_phnum = static_cast<uint16_t>(segments_.size());
  eh.e_shentsize = sizeof(typename E::Shdr);
  eh.e_shnum = shnum;
  eh.e_shstrndx = shstrndx;
  memcpy(image_.data(), &eh, sizeof eh);
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment &s = segments_[i];
    typename E::Phdr ph{};
    ph.p_type = s.type;
    ph.p_flags = s.flags;
    ph.p_offset = s.offset;
    ph.p_vaddr = s.vaddr;
    ph.p_paddr = s.paddr;
    ph.p_filesz = s.filesz;
    ph.p_memsz = s.memsz;
    ph.p_align = s.align;
    memcpy(image_.data() + sizeof eh + i * sizeof ph, &ph, sizeof ph);
  }
}

template <typename E>
bool Writer<E>::run() {
  // Order matters. Addresses are checked and linker symbols defined before layout, and GOT and PLT
  // bytes are filled before the copy takes them. The eh_frame header follows relocation, and the
  // build id comes last.
  collect();
  // Every allocated section must fit the address space of the class.
  const uint64_t limit = E::kClass == ELFCLASS64 ? UINT64_MAX : UINT32_MAX;
  for (xof_section *s : outs_.all)
    if ((s->elf.sh_flags & SHF_ALLOC) && (s->vma > limit || s->size > limit - s->vma))
      return fail(XOF_ERR_FILE_TOO_BIG);
  define_linker_symbols(out_, t_, outs_);
  if (!layout()) return false;
  // The file holds the input contents, headers, a page of padding per
  // section and some room for zeros (uninitialised inputs in sections with
  // contents); an output larger than that comes from addresses far apart
  // and is refused rather than written as zeros.
  uint64_t contents = 0;
  for (xof_section *s : outs_.all)
    if (s->elf.sh_type != SHT_NOBITS)
      for (xof_link_order *o = xof_link_orders(s); o; o = o->next)
        if (o->type != xof_indirect_link_order || o->u.section->elf.sh_type != SHT_NOBITS) contents += o->size;
  // For example, 0x3000 bytes of contents with 5 sections and 4 segments allows contents +
  // kZeroRoom + 11 * 0x1000.
  uint64_t bound = contents + kZeroRoom + (outs_.all.size() + segments_.size() + 2) * 0x1000;
  if (image_size_ > kMaxImage || image_size_ > bound) return fail(XOF_ERR_FILE_TOO_BIG);
  image_.assign(image_size_, 0);
  uint64_t headers = sizeof(typename E::Ehdr) + segments_.size() * sizeof(typename E::Phdr);
  // A section with contents placed below the end of the headers would be overwritten by
  // write_headers.
  for (size_t i = 0; i < outs_.all.size(); ++i)
    if ((outs_.all[i]->elf.sh_flags & SHF_ALLOC) && outs_.all[i]->elf.sh_type != SHT_NOBITS && offsets_[i] < headers) {
      xof_set_error(XOF_ERR_BAD_VALUE);   // the sections leave no room for the headers
      return false;
    }
  fill_synthetic();
  copy_and_relocate();
  fill_eh_frame_hdr();

  // Symbol table of the global definitions, then the string tables and
  // the section headers.
  std::vector<uint16_t> shndx_of(outs_.all.size());
  // Both string tables start with a NUL so that offset 0 names nothing, and symbol 0 is the null
  // symbol.
  std::string shstr(1, '\0'), str(1, '\0');
  std::vector<typename E::Sym> syms(1, typename E::Sym{});
  std::unordered_map<const xof_section *, uint16_t> index_of;
  // Section index k + 1 accounts for the null header that opens shdrs.
  for (size_t k = 0; k < outs_.all.size(); ++k) index_of[outs_.all[k]] = static_cast<uint16_t>(k + 1);
  if (info_->keep_locals) append_locals(syms, str, index_of);
  uint32_t first_global = static_cast<uint32_t>(syms.size());
  // Each defined global gets a symbol, except those in discarded sections. A definition outside
  // any output section gets SHN_ABS.
  for (xof_link_hash_entry &h : t_->entries) {
    if (!entry_defined(&h) || h.u.def.section->discarded) continue;
    xof_section *sec = h.u.def.section;
    uint16_t shndx = SHN_ABS;
    if (sec && !xof_is_abs_section(sec) && sec->output_section) {
      size_t k = std::find(outs_.all.begin(), outs_.all.end(), sec->output_section) - outs_.all.begin();
      shndx = static_cast<uint16_t>(k + 1);
    }
    unsigned char bind = h.type == xof_link_hash_defweak ? STB_WEAK : STB_GLOBAL;
    typename E::Sym s{};
    s.st_name = static_cast<uint32_t>(str.size());
    s.st_value = entry_address(t_, &h);
    s.st_size = h.size;
    s.st_info = static_cast<unsigned char>(bind << 4 | h.elf_type);
    s.st_other = h.visibility;
    s.st_shndx = shndx;
    syms.push_back(s);
    str.append(h.name).push_back('\0');
  }
  // Headers follow outs_.all, so index k + 1 matches index_of. write_headers takes the count after
  // append_tables, and treats the last header as the section-name table.
  std::vector<typename E::Shdr> shdrs(1, typename E::Shdr{});
  for (size_t i = 0; i < outs_.all.size(); ++i) {
    xof_section *s = outs_.all[i];
    typename E::Shdr sh{};
    sh.sh_name = static_cast<uint32_t>(shstr.size());
    shstr.append(s->name).push_back('\0');
    sh.sh_type = s->elf.sh_type;
    sh.sh_flags = s->elf.sh_flags;
    sh.sh_addr = (s->elf.sh_flags & SHF_ALLOC) ? s->vma : 0;
    sh.sh_offset = offsets_[i];
    sh.sh_size = s->size;
    sh.sh_addralign = std::max<uint64_t>(s->elf.sh_addralign, 1);
    if (s->elf.sh_type == SHT_RELA || s->elf.sh_type == SHT_REL) {
      // Entry sizes follow the record layouts. RELA records are 24 bytes in ELF64 and 12 in ELF32,
      // and REL records are 16 and 8.
      sh.sh_entsize = s->elf.sh_type == SHT_RELA ? (E::kClass == ELFCLASS64 ? 24 : 12) : (E::kClass == ELFCLASS64 ? 16 : 8);
    }
    shdrs.push_back(sh);
  }
  // One allocation for the tables that follow the contents.
  image_.reserve(image_.size() + syms.size() * sizeof(typename E::Sym) + str.size() + shstr.size() + 64 +
                 (shdrs.size() + 3) * sizeof(typename E::Shdr) + 32);
  uint64_t shoff = append_tables<E>(image_, shdrs, syms, str, shstr, first_global);
  write_headers(shoff, static_cast<uint16_t>(shdrs.size()), static_cast<uint16_t>(shdrs.size() - 1));
  fill_build_id();
  // The image is kept even when problems were reported. Success depends only on the error count.
  link_output(out_)->image = std::move(image_);
  return info_->errors == 0;
}

}  // namespace

// Checks that the hash table belongs to this output. Relocatable links go elsewhere. When the
// caller made no output sections, the default layout is used, and then the backend's ELF class
// picks the template.
bool xof_final_link(xof *output, xof_link_info *info) {
  if (!output || !info || !info->hash || info->hash->output != output) return fail(XOF_ERR_INVALID_OPERATION);
  if (info->relocatable) return link_relocatable(output, info);
  if (!xof_link_size_sections(output, info)) return false;
  if (!output->first_section && !xof_link_default_layout(output, info)) return false;
  if (info->hash->backend->elf_class == ELFCLASS64) return Writer<LinkElf64>(output, info).run();
  return Writer<LinkElf32>(output, info).run();
}

namespace xof_internal {

// Writes the stored image with pwrite at explicit offsets. It loops over short writes and retries
// after EINTR. A write of zero bytes counts as a failure rather than looping forever.
bool link_write(xof *abfd) {
  if (!abfd->link || abfd->link->image.empty()) return fail(XOF_ERR_INVALID_OPERATION);
  const std::vector<unsigned char> &image = abfd->link->image;
  size_t done = 0;
  while (done < image.size()) {
    ssize_t n = pwrite(abfd->fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(XOF_ERR_SYSTEM_CALL);
    done += static_cast<size_t>(n);
  }
  // An executable is made executable; a device such as /dev/null keeps
  // its mode.
  struct stat st;
  if (fstat(abfd->fd, &st) < 0) return fail(XOF_ERR_SYSTEM_CALL);
  if (!S_ISREG(st.st_mode)) return true;
  // The umask can only be read by setting it, so it is set to 0 and restored. For example, a umask
  // of 022 gives mode 0755.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(abfd->fd, 0777 & ~mask) < 0) return fail(XOF_ERR_SYSTEM_CALL);
  return true;
}

}  // namespace xof_internal
