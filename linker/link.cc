/*
 * Drives one whole link. Memory regions and first-phase script assignments are folded first, and
 * the output is opened without truncation. The library's link info is then set up with wraps, kept
 * symbols and the report_problem callback, and the inputs are loaded. A relocatable link goes
 * straight to the library's final link. Otherwise input sections are mapped and given addresses,
 * and the placement is turned into the library's output sections, link orders and segments before
 * the final link. Problems come back through report_problem, which shares the process-wide
 * ProblemState and reporting_table.
 */
#include "link.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "cross_reference.h"
#include "expr.h"
#include "input_sections.h"
#include "inputs.h"
#include "link_events.h"
#include "link_options.h"
#include "link_table.h"
#include "map_file.h"
#include "msg.h"
#include "placement.h"
#include "stmt.h"

namespace knit {

namespace {

// Memory-region origins and lengths, folded without a location counter.
void evaluate_regions() {
  for (MemoryRegion& region : script_tree().regions) {
    if (region.origin_expression) {
      expr_fold_without_dot(region.origin_expression);
      // If the fold fails, the region keeps its previous origin and only a message is printed;
      // current below is still set from that origin.
      if (evaluator().result.valid) region.origin = evaluator().result.value;
      else knit_message("%P: invalid origin for memory region %s\n", region.name.c_str());
    }
    if (region.length_expression) {
      expr_fold_without_dot(region.length_expression);
      if (evaluator().result.valid) region.length = evaluator().result.value;
      else knit_message("%P: invalid length for memory region %s\n", region.name.c_str());
    }
    // Allocation in the region restarts at its origin, and evaluated is set even when either
    // expression failed to fold.
    region.current = region.origin;
    region.evaluated = true;
  }
}

// The opening pass evaluates every assignment but ASSERT in the first
// phase, so that script symbols exist while archives are searched.
void first_phase_assignments(const StatementList& list) {
  // Assignments nested in output sections and groups are reached by recursion; other statement
  // kinds are skipped.
  for (Statement* s = list.head; s; s = s->next) {
    switch (s->kind) {
      case StatementKind::Assignment: {
        Expr* tree = static_cast<AssignmentStatement*>(s)->expression;
        if (tree->kind != ExprKind::Assert) expr_fold_without_dot(tree);
        break;
      }
      case StatementKind::OutputSection:
        first_phase_assignments(static_cast<OutputSectionStatement*>(s)->children);
        break;
      case StatementKind::Group:
        first_phase_assignments(static_cast<GroupStatement*>(s)->children);
        break;
      default:
        break;
    }
  }
}

// How the library's problems are told: the texts of undefined references,
// multiple definitions and relocation problems.
struct ProblemState {
  // The name of the previous undefined reference; undefined_count counts consecutive repeats of
  // that same name.
  std::string last_undefined;
  unsigned undefined_count = 0;
  // Names already reported, consulted only when warn_once is on.
  std::set<std::string> reported_once;
  // Overflow messages left before the single "omitted" notice; -1 means every later overflow is
  // silent.
  int overflow_budget = 10;
  unsigned warned = 0;  // problems the options turned into warnings
};

// One function-local state for the whole process, created on first use; nothing here resets it.
ProblemState& problems() {
  static ProblemState s;
  return s;
}

// The table whose problems are being reported, for the first definition
// of a symbol defined twice.
xof_link_hash_table*& reporting_table() {
  // Set by run_link before inputs load, so multiple definitions found while loading can look up
  // the first one.
  static xof_link_hash_table* table = nullptr;
  return table;
}

void report_undefined(const xof_link_problem* p, const ObjectRef& object, const Section* view) {
  ProblemState& st = problems();
  const LinkOptions& options = link_options();
  // With warn_once, a name seen before returns before anything is printed or marked.
  if (options.warn_once && !st.reported_once.insert(p->name).second) return;
  // Example: three references to foo in a row give counts 0, 1, 2; a reference to bar then resets
  // to 0. Interleaved names therefore reset the count each time.
  st.undefined_count = st.last_undefined == p->name ? st.undefined_count + 1 : 0;
  st.last_undefined = p->name;
  bool warning = options.unresolved_as_warnings;
  if (warning) ++st.warned;
  // With a section the place is a source location, else the file.
  auto say = [&](const char* at_place, const char* in_file) {
    if (view) knit_message(at_place, &object, view, p->offset, p->name);
    else knit_message(in_file, &object, p->name);
  };
  // Counts 0 to 4 print the full message and count 5 prints "more follow" once. Beyond that, an
  // error passes only %X, with no text; a warning passes nothing at all.
  if (st.undefined_count < 5)
    say(warning ? "%P: %C: warning: undefined reference to `%pT'\n" : "%X%P: %C: undefined reference to `%pT'\n",
        warning ? "%P: %pB: warning: undefined reference to `%pT'\n" : "%X%P: %pB: undefined reference to `%pT'\n");
  else if (st.undefined_count == 5)
    say(warning ? "%P: %D: warning: more undefined references to `%pT' follow\n"
                : "%X%P: %D: more undefined references to `%pT' follow\n",
        warning ? "%P: %pB: warning: more undefined references to `%pT' follow\n"
                : "%X%P: %pB: more undefined references to `%pT' follow\n");
  else if (!warning)
    knit_message("%X");
}

void report_overflow(const xof_link_problem* p, const ObjectRef& object, const Section* view) {
  ProblemState& st = problems();
  // Example with verbose 0: calls 1 to 10 print and take the budget from 10 down to 0, call 11
  // prints the notice and sets -1, and later calls return here. A nonzero verbose never decrements
  // the budget, so every overflow is printed.
  if (st.overflow_budget < 0) return;
  if (st.overflow_budget == 0) {
    knit_message("%X%H: additional relocation overflows omitted from the output\n", &object, view, p->offset);
    st.overflow_budget = -1;
    return;
  }
  if (link_options().verbose == 0) --st.overflow_budget;
  // Without a symbol name the section's name stands in, or an empty string when there is no view.
  if (p->name)
    knit_message("%X%H: relocation truncated to fit: %s against symbol `%pT'\n", &object, view, p->offset,
                 p->reloc, p->name);
  else
    knit_message("%X%H: relocation truncated to fit: %s against `%pT'\n", &object, view, p->offset, p->reloc,
                 view ? view->name.c_str() : "");
}

// Installed as info.report; the second argument is ignored and the problem kind picks the message.
void report_problem(const xof_link_problem* p, void*) {
  ObjectRef object = object_ref(p->input);
  // A section view exists only when the problem names a section with an owner; otherwise the
  // messages fall back to the file.
  const Section* view = p->section && p->section->owner ? input_section_view(p->section) : nullptr;
  switch (p->kind) {
    case XOF_LINK_UNDEFINED_REFERENCE:
      report_undefined(p, object, view);
      break;
    case XOF_LINK_MULTIPLE_DEFINITION: {
      ObjectRef first = object_ref(p->other);
      // The first definition is looked up in the table being reported on. Only a defined or
      // weak-defined entry whose section has an owner gives a first place; otherwise the view is
      // null and the offset is 0.
      xof_link_hash_entry* entry = xof_link_hash_lookup(reporting_table(), p->name, false, false, true);
      const Section* first_view = nullptr;
      uint64_t first_offset = 0;
      if (entry && (entry->type == xof_link_hash_defined || entry->type == xof_link_hash_defweak) &&
          entry->u.def.section && entry->u.def.section->owner) {
        first_view = input_section_view(entry->u.def.section);
        first_offset = entry->u.def.value;
      }
      // Without a first file the short form is used.
      if (p->other)
        knit_message("%X%P: %C: multiple definition of `%pT'; %D: first defined here\n", &object, view, p->offset,
                     p->name, &first, first_view, first_offset);
      else
        knit_message("%X%P: %C: multiple definition of `%pT'\n", &object, view, p->offset, p->name);
      break;
    }
    case XOF_LINK_RELOC_OVERFLOW:
      report_overflow(p, object, view);
      break;
    case XOF_LINK_UNSUPPORTED_RELOC:
      knit_message("%X%H: dangerous relocation: unsupported relocation %s\n", &object, view, p->offset, p->reloc);
      break;
    case XOF_LINK_BAD_RELOC:
      knit_message("%X%H: dangerous relocation: %s lies outside its section\n", &object, view, p->offset, p->reloc);
      break;
    case XOF_LINK_BAD_INPUT:
      // The library error is stored first, so the %E in the message below can show it.
      xof_set_error(p->error);
      if (view)
        knit_message("%X%P: %pB: section %pA: %E\n", &object, view);
      else
        knit_message("%X%P: %pB: error adding symbols: %E\n", &object);
      break;
  }
}

// The output file: opened without truncating it, so that an output that
// is also an input is noticed before anything is lost.
struct OutputFile {
  xof* handle = nullptr;
  int fd = -1;
};

// A failed open or a failed library handle is reported with %F.
OutputFile open_output(const std::string& target) {
  const std::string& name = link_options().output_name;
  OutputFile out;
  // No O_TRUNC: an existing file keeps its old bytes until write_output truncates it, which lets
  // run_link compare it against the inputs first.
  out.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out.fd < 0) {
    note_system_error(errno);
    knit_message("%F%P: cannot open output file %s: %E\n", name.c_str());
  }
  set_output_to_remove(name);
  out.handle = xof_fdopenw(name.c_str(), target.c_str(), out.fd);
  if (!out.handle) knit_message("%F%P: cannot open output file %s: %E\n", name.c_str());
  return out;
}

// Defaults to 64; run_link replaces it with the output's architecture size right after opening.
int& output_bits() {
  static int bits = 64;
  return bits;
}

// Room for the file and program headers before the first section: the
// script's program headers, or as many as the library may make.
uint64_t header_size() {
  bool wide = output_bits() == 64;
  uint64_t file_header = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  uint64_t program_header = wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  // Example: 64-bit with no PHDRS gives 64 + 10 * 56 = 624 bytes, and 32-bit gives 52 + 10 * 32 =
  // 372.
  size_t count = script_tree().phdrs.empty() ? 10 : script_tree().phdrs.size();
  return file_header + count * program_header;
}

// Flags without an entry here, such as kSecExclude, are not passed to the library.
uint32_t xof_flags_of(const Section* section) {
  uint32_t flags = 0;
  if (section->flags & kSecAlloc) flags |= XOF_SEC_ALLOC;
  if (section->flags & kSecLoad) flags |= XOF_SEC_LOAD;
  if (section->flags & kSecHasContents) flags |= XOF_SEC_HAS_CONTENTS;
  if (section->flags & kSecReadOnly) flags |= XOF_SEC_READONLY;
  if (section->flags & kSecCode) flags |= XOF_SEC_CODE;
  if (section->flags & kSecThreadLocal) flags |= XOF_SEC_THREAD_LOCAL;
  return flags;
}

// A run of fill bytes in a link order, the pattern repeated from OFFSET.
void add_fill(xof_section* out, uint64_t offset, uint64_t size, const FillPattern& fill) {
  // A zero-length run or an empty pattern adds no link order.
  if (size == 0 || fill.bytes.empty()) return;
  xof_link_order* order = xof_new_link_order(out);
  order->type = xof_data_link_order;
  order->offset = offset;
  order->size = size;
  // Only as many pattern bytes as the order's fill buffer holds are kept.
  unsigned n = static_cast<unsigned>(std::min<size_t>(fill.bytes.size(), sizeof order->u.data.fill));
  std::memcpy(order->u.data.fill, fill.bytes.data(), n);
  order->u.data.fill_size = n;
}

// The library's output sections and link orders, from the placement.
std::unordered_map<const Section*, xof_section*> build_output_sections(xof* output) {
  // Keys are the placement's sections, so several statements sharing one section create only one
  // library section.
  std::unordered_map<const Section*, xof_section*> made;
  for (OutputSectionStatement* os : script_tree().output_sections) {
    Section* section = os->bfd_section;
    if (!section || (section->flags & kSecExclude) || made.count(section)) continue;
    bool has_pieces = !section->pieces.empty();
    // An empty section with no pieces is dropped unless the statement's update_dot is set.
    if (!has_pieces && section->size == 0 && !os->update_dot) continue;
    xof_section* out = xof_make_section_with_flags(output, section->name.c_str(), xof_flags_of(section));
    if (!out) knit_message("%F%P: cannot create output section %s: %E\n", section->name.c_str());
    out->vma = section->vma;
    out->lma = section->lma;
    out->size = section->size;
    out->alignment_power = section->alignment_power;
    // The output section is its own output at offset 0, as the input sections below are pointed at
    // it.
    out->output_section = out;
    out->output_offset = 0;
    made[section] = out;
    uint64_t at = 0;
    for (SectionPiece& piece : section->pieces) {
      // Gaps are filled only in sections with contents. Example: a piece at 0 of size 8 and the
      // next at 16 give a fill run at offset 8 of size 8. Nothing is filled after the last piece.
      if (piece.offset > at && (section->flags & kSecHasContents)) add_fill(out, at, piece.offset - at, os->fill);
      xof_link_order* order = xof_new_link_order(out);
      order->offset = piece.offset;
      order->size = piece.size;
      // Input pieces become indirect orders and tell the input section where it lands; other
      // pieces carry literal bytes, cut to the fill buffer's size.
      if (piece.input) {
        order->type = xof_indirect_link_order;
        order->u.section = piece.input;
        piece.input->output_section = out;
        piece.input->output_offset = piece.offset;
      } else {
        order->type = xof_data_link_order;
        size_t n = std::min(piece.bytes.size(), sizeof order->u.data.fill);
        std::memcpy(order->u.data.fill, piece.bytes.data(), n);
        order->u.data.fill_size = static_cast<unsigned>(n);
      }
      // max keeps at from moving backwards when pieces overlap or come out of order.
      at = std::max(at, piece.offset + piece.size);
    }
  }
  return made;
}

// The script's program headers with the output sections each holds.  A
// section without a ":phdr" list goes where the previous allocated one
// went (those before any list, where the first list says), except into
// PT_INTERP; ":NONE" puts it in none.
struct SegmentMap {
  std::vector<xof_link_segment> segments;
  std::vector<std::vector<xof_section*>> sections;
};

// The first loop makes one segment per PHDRS entry; flags and load address are set only when the
// script gives them.
void build_segment_map(SegmentMap& map, const std::unordered_map<const Section*, xof_section*>& made) {
  std::vector<ProgramHeader>& phdrs = script_tree().phdrs;
  map.segments.resize(phdrs.size());
  map.sections.resize(phdrs.size());
  for (size_t k = 0; k < phdrs.size(); ++k) {
    xof_link_segment& seg = map.segments[k];
    seg.type = static_cast<uint32_t>(expr_get_value(phdrs[k].type, 0, "program header type"));
    seg.filehdr = phdrs[k].filehdr;
    seg.phdrs = phdrs[k].phdrs;
    if (phdrs[k].flags) {
      seg.has_flags = true;
      seg.flags = static_cast<uint32_t>(expr_get_value(phdrs[k].flags, 0, "phdr flags"));
    }
    if (phdrs[k].at) {
      seg.has_paddr = true;
      seg.paddr = expr_get_value(phdrs[k].at, 0, "phdr load address");
    }
  }
  // The most recent explicit list, which unlisted allocated sections inherit.
  const std::vector<std::string>* last = nullptr;
  std::set<std::string> missing;  // reported once, for the first section naming it
  for (OutputSectionStatement* os : script_tree().output_sections) {
    Section* section = os->bfd_section;
    if (!section || !(section->flags & kSecAlloc)) continue;
    const std::vector<std::string>* list = &os->phdrs;
    bool inherited = list->empty();
    if (inherited) {
      // Sections before any list search forward through next_output for the first non-empty list.
      // Example: .a and .b without lists followed by .c :text all go into text. No list anywhere
      // is fatal.
      if (!last) {
        for (OutputSectionStatement* later = os; later && !last; later = later->next_output)
          if (!later->phdrs.empty()) last = &later->phdrs;
        if (!last) knit_message("%F%P: no sections assigned to phdrs\n");
      }
      list = last;
    } else {
      // A list of only NONE also becomes last, so the unlisted sections after it go into no
      // segment either.
      last = list;
    }
    auto out = made.find(section);
    for (const std::string& name : *list) {
      if (name == "NONE") continue;
      size_t k = 0;
      while (k < phdrs.size() && phdrs[k].name != name) ++k;
      if (k == phdrs.size()) {
        if (missing.insert(name).second)
          knit_message("%X%P: section `%s' assigned to non-existent phdr `%s'\n", section->name.c_str(),
                     name.c_str());
        continue;
      }
      // Only inherited placement is kept out of PT_INTERP; an explicit list can still put a
      // section there.
      if (inherited && map.segments[k].type == PT_INTERP) continue;
      // Sections the library never made, because they were empty or excluded, are skipped
      // silently.
      if (out != made.end()) map.sections[k].push_back(out->second);
    }
  }
  for (size_t k = 0; k < phdrs.size(); ++k) {
    std::vector<xof_section*>& list = map.sections[k];
    // Stable, so sections with equal addresses keep script order.
    std::stable_sort(list.begin(), list.end(), [](const xof_section* a, const xof_section* b) { return a->vma < b->vma; });
    // The segment points into map.sections' storage, so the map must live through the final link
    // and these vectors must not grow afterwards.
    map.segments[k].sections = list.data();
    map.segments[k].section_count = static_cast<unsigned>(list.size());
    // The headers go below the segment's first section.
    if (map.segments[k].filehdr && !list.empty() && list.front()->vma < header_size())
      knit_message("%F%P: no room for the file and program headers below section %s\n", list.front()->name);
  }
}

// Script assignments reach the library's table as definitions.
void export_script_symbols(xof_link_info* info, const std::unordered_map<const Section*, xof_section*>& made) {
  // Only defined and weak-defined script symbols are exported, each entry created if absent.
  for (LinkSymbol* symbol : link_table().script_symbols()) {
    if (symbol->state != SymbolState::Defined && symbol->state != SymbolState::WeakDefined) continue;
    xof_link_hash_entry* entry = xof_link_hash_lookup(info->hash, symbol->name.c_str(), true, true, false);
    if (!entry) continue;
    Section* section = symbol->section;
    xof_section* target = xof_abs_section_ptr;
    uint64_t value = symbol->value;
    // A null or absolute section keeps the value absolute. An input section or a made output
    // section becomes the entry's section. For an output section that was dropped, the value is
    // made absolute: 0x10 in a section at 0x1000 becomes 0x1010.
    if (section && section != absolute_section()) {
      if (section->input) {
        target = section->input;
      } else {
        auto found = made.find(section);
        if (found != made.end()) target = found->second;
        else value += section->vma;
      }
    }
    entry->type = xof_link_hash_defined;
    entry->u.def.section = target;
    entry->u.def.value = value;
    entry->linker_defined = true;
    entry->elf_type = symbol->type;
    entry->size = symbol->size;
    // Visibility is changed only for hidden symbols.
    if (symbol->hidden) entry->visibility = STV_HIDDEN;
  }
}

void print_gc_sections(xof_link_info* info) {
  // Listed sections are those discarded without a gc mark, allocated and non-empty.
  for (xof* const* in = xof_link_inputs(info->hash); *in; ++in)
    for (xof_section* sec = xof_get_sections(*in); sec; sec = sec->next)
      if (sec->discarded && !sec->gc_mark && (sec->elf.sh_flags & SHF_ALLOC) && sec->size) {
        ObjectRef object = object_ref(*in);
        knit_message("%P: removing unused section '%pA' in file '%pB'\n", input_section_view(sec), &object);
      }
}

void write_map(xof_link_info* info) {
  FILE* map = message_state().map_file;
  // Without a map file nothing is printed here, not even the cross reference.
  if (!map) return;
  print_map(map, info->hash);
  if (link_options().cref) print_cross_reference(map, info->hash);
}

// Writes the image: the old contents of an ordinary file go first.
void write_output(OutputFile& out) {
  struct stat st;
  // Only a regular file is truncated, and only now, after the inputs have been checked against it;
  // the library's close reports whether the image was written.
  if (fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(out.fd, 0) != 0) {
    note_system_error(errno);
    knit_message("%F%P: cannot write output file %s: %E\n", link_options().output_name.c_str());
  }
  bool written = xof_close(out.handle);
  out.handle = nullptr;
  if (!written) knit_message("%F%P: final link failed: %E\n");
}

}  // namespace

void run_link() {
  LinkOptions& options = link_options();
  Evaluator& ev = evaluator();
  // The first phase must be set before regions and first-phase assignments are folded.
  ev.phase = Phase::First;
  evaluate_regions();

  OutputFile out = open_output(options.output_target);
  // Set before header_size can be called during address assignment.
  output_bits() = xof_get_arch_size(out.handle);
  xof_link_info info{};
  info.hash = xof_link_hash_table_create(out.handle);
  if (!info.hash) knit_message("%F%P: cannot link for target %s: %E\n", options.output_target.c_str());
  info.relocatable = options.kind == LinkKind::Relocatable;
  // Garbage collection never runs in a relocatable link.
  info.gc_sections = options.gc_sections && !info.relocatable;
  // An empty build-id option or "none" turns it off.
  info.build_id = !options.elf.build_id.empty() && options.elf.build_id != "none";
  info.allow_multiple_definition = options.allow_multiple_definition || options.elf.muldefs;
  info.keep_locals = options.discard != DiscardMode::All && options.strip != StripMode::All;
  // The command-line entry wins over the script's.
  std::string entry = !options.entry_symbol.empty() ? options.entry_symbol : script_tree().entry_symbol;
  info.entry = entry.empty() ? nullptr : entry.c_str();
  // Both arrays are null-terminated and point into strings owned by options; nothing may be
  // appended after data() is taken. Required symbols are kept as well.
  std::vector<const char*> wraps, keep;
  for (const std::string& name : options.wrap_symbols) wraps.push_back(name.c_str());
  for (const std::string& name : options.undefined_symbols) keep.push_back(name.c_str());
  for (const std::string& name : options.require_defined) keep.push_back(name.c_str());
  wraps.push_back(nullptr);
  keep.push_back(nullptr);
  info.wrap = wraps.data();
  info.keep = keep.data();
  info.keep_section = kept_by_script;
  info.report = report_problem;
  info.notify = report_link_event;
  info.warn_common = options.warn_common;
  reporting_table() = info.hash;
  link_table().attach(info.hash, input_section_view);

  first_phase_assignments(script_tree().statements);
  trace_symbols(info.hash);
  load_inputs(&info, out.handle);
  if (is_input_file(out.fd)) {
    forget_output_to_remove();  // it is an input: never removed
    knit_message("%F%P: cannot write output file %s: it is also an input\n", options.output_name.c_str());
  }
  // A missing required symbol is an error, not fatal, so every missing name is reported.
  for (const std::string& name : options.require_defined) {
    xof_link_hash_entry* h = xof_link_hash_lookup(info.hash, name.c_str(), false, false, true);
    if (!h || (h->type != xof_link_hash_defined && h->type != xof_link_hash_defweak))
      knit_message("%X%P: required symbol `%s' not defined\n", name.c_str());
  }

  // A relocatable link skips placement and segments, and its final-link result is not checked
  // here.
  if (info.relocatable) {
    xof_final_link(out.handle, &info);
  } else {
    map_common_symbols(info.hash);
    // A failed size pass is fatal with no text of its own.
    if (!xof_link_size_sections(out.handle, &info)) knit_message("%F");
    if (options.print_gc_sections && info.gc_sections) print_gc_sections(&info);
    map_input_sections(&info);
    process_insert_statements();
    apply_sort_section_option();
    // Given as a callback, so the size is computed from output_bits and the PHDRS count whenever
    // the evaluator asks.
    ev.environment.header_size = header_size;
    assign_addresses();
    if (options.check_sections) check_section_addresses(static_cast<unsigned>(output_bits()));
    report_region_overflows();
    // Built after addresses are assigned, so vma, lma and size are final.
    std::unordered_map<const Section*, xof_section*> made = build_output_sections(out.handle);
    // Needs made, so symbols in output sections point at the library's sections.
    export_script_symbols(&info, made);
    SegmentMap segment_map;
    // Without PHDRS, info.segments stays null from info{}.
    if (!script_tree().phdrs.empty()) {
      build_segment_map(segment_map, made);
      info.segments = segment_map.segments.data();
      info.segment_count = static_cast<unsigned>(segment_map.segments.size());
    }
    // Problems reported only as warnings leave a usable output.
    if (!xof_final_link(out.handle, &info) && !message_state().error_recorded &&
        (info.errors == 0 || info.errors > problems().warned))
      knit_message("%F%P: final link failed: %E\n");
    if (options.print_memory_usage) print_memory_usage(stdout);
  }
  write_map(&info);
  // The cross reference goes to stdout only when no map was requested.
  if (!options.map_requested && options.cref) print_cross_reference(stdout, info.hash);
  if (!info.relocatable) check_nocrossrefs(info.hash);
  // Any recorded error stops the link before writing unless noinhibit_exec is set.
  if (message_state().error_recorded && !options.noinhibit_exec) knit_message("%F");
  write_output(out);
  // The table is detached before the hash table it points at is freed.
  link_table().attach(nullptr, nullptr);
  xof_link_hash_table_free(info.hash);
  close_inputs();
}

}  // namespace knit
