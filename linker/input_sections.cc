/*
 * Assigns the input sections of the loaded files to the script's statement tree.
 * map_input_sections first walks the statements recursively, and each wildcard statement inside an
 * output section claims the placeable sections it matches, in input order. A shared taken set
 * records every claimed section, so the first matching statement wins; /DISCARD/ claims sections
 * by marking them discarded. Matched lists are reordered when a pattern asks for sorting. Then
 * place_orphans visits the sections left over and either joins each to a same-named output section
 * or creates a new one beside a neighbour chosen from its flags and type.
 */
#include "input_sections.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "inputs.h"
#include "link_options.h"
#include "msg.h"

namespace knit {

namespace {

// State shared by the matching and orphan passes. views owns the Section objects handed out by
// input_section_view, and taken records every input section already claimed by a statement or by
// orphan placement.
struct MappingState {
  // A deque keeps element addresses stable as views are added, which matters because each
  // xof_section's userdata points at its view.
  std::deque<Section> views;
  std::unordered_set<const xof_section*> taken;
};

// A function-local static, so the state is created on first use and lasts for the whole link.
MappingState& mapping() {
  static MappingState s;
  return s;
}

bool is_discard(const OutputSectionStatement* os) { return os->name == "/DISCARD/"; }

// SortKind::None and SortKind::SortNone both mean no reordering; any other kind on any pattern
// asks for a sort.
bool sort_requested(const WildcardStatement* w) {
  for (const SectionPattern& pattern : w->sections)
    if (pattern.sort != SortKind::None && pattern.sort != SortKind::SortNone) return true;
  return false;
}

// Only the first pattern with a real sort kind sets the order for the whole statement, even when
// later patterns name another kind.
SortKind first_sort(const WildcardStatement* w) {
  for (const SectionPattern& pattern : w->sections)
    if (pattern.sort != SortKind::None && pattern.sort != SortKind::SortNone) return pattern.sort;
  return SortKind::None;
}

// A section is taken only when the file filters pass and at least one section pattern matches its
// name and flags. Without a file pattern every file passes the first test, but excluded files are
// still rejected.
bool statement_takes(const WildcardStatement* w, const xof_section* sec, const InputFileName& file) {
  if (w->has_file_pattern && !file_matches(w->file_pattern, file)) return false;
  if (file_excluded(w->file_excludes, file)) return false;
  for (const SectionPattern& pattern : w->sections)
    if (section_matches(pattern, sec->name, sec->elf.sh_flags, file)) return true;
  return false;
}

void match_wildcard(WildcardStatement* w, OutputSectionStatement* os, xof_link_info* info) {
  MappingState& m = mapping();
  // Inputs are visited in link order and sections in file order, so w->matched starts out in that
  // order unless it is sorted below.
  for (xof* const* in = xof_link_inputs(info->hash); *in; ++in) {
    InputFileName file = input_file_name(*in);
    for (xof_section* sec = xof_get_sections(*in); sec; sec = sec->next) {
      // A section already taken by an earlier statement is skipped, which is what makes the first
      // statement in tree order win.
      if (!placeable_input(sec) || m.taken.count(sec) || !statement_takes(w, sec, file)) continue;
      m.taken.insert(sec);
      // Discarded sections are still inserted into taken, so the orphan pass ignores them.
      if (is_discard(os)) {
        sec->discarded = true;
        continue;
      }
      w->matched.push_back(sec);
    }
  }
  // Fewer than two matches leaves nothing to reorder.
  if (!sort_requested(w) || w->matched.size() < 2) return;
  std::vector<SortItem> items;
  for (size_t i = 0; i < w->matched.size(); ++i) {
    SortItem item;
    item.name = w->matched[i]->name;
    item.alignment_power = w->matched[i]->alignment_power;
    // The index keeps each item's original position so the sorted items map back to their
    // pointers. If the items sort to indices 2, 0, 1, matched becomes {old[2], old[0], old[1]}.
    item.index = i;
    items.push_back(std::move(item));
  }
  sort_sections(items, first_sort(w));
  std::vector<xof_section*> sorted;
  for (const SortItem& item : items) sorted.push_back(w->matched[item.index]);
  w->matched = std::move(sorted);
}

// os is the innermost enclosing output section statement. It is null at top level, so a wildcard
// statement outside any output section matches nothing; a group passes the current os through to
// its children.
void match_list(StatementList& list, OutputSectionStatement* os, xof_link_info* info) {
  for (Statement* s = list.head; s; s = s->next) {
    switch (s->kind) {
      case StatementKind::Wildcard:
        if (os) match_wildcard(static_cast<WildcardStatement*>(s), os, info);
        break;
      case StatementKind::OutputSection: {
        auto* child = static_cast<OutputSectionStatement*>(s);
        match_list(child->children, child, info);
        break;
      }
      case StatementKind::Group:
        match_list(static_cast<GroupStatement*>(s)->children, os, info);
        break;
      default:
        break;
    }
  }
}

// The output section statement an orphan joins or follows.
struct OrphanPlace {
  // join is an existing output section that absorbs the orphan; after is the statement that a new
  // output section is inserted after.
  OutputSectionStatement* join = nullptr;
  OutputSectionStatement* after = nullptr;  // null: at the end
};

// Returns the first output section with exactly this name and skips /DISCARD/, so an orphan never
// joins it.
OutputSectionStatement* named(const char* name) {
  for (OutputSectionStatement* os : script_tree().output_sections)
    if (os->name == name && !is_discard(os)) return os;
  return nullptr;
}

// Returns the last output section whose name begins with prefix. With .rela.dyn followed by
// .rela.plt and the prefix ".rel", it returns .rela.plt.
OutputSectionStatement* last_named_prefix(const char* prefix) {
  OutputSectionStatement* found = nullptr;
  for (OutputSectionStatement* os : script_tree().output_sections)
    if (os->name.compare(0, std::strlen(prefix), prefix) == 0) found = os;
  return found;
}

// Unless unique_orphans is set, an output section of the same name takes the orphan. Otherwise a
// neighbour is picked from the ELF flags and type, and the tests below are applied in order, the
// first one that fits deciding.
OrphanPlace choose_orphan_place(const xof_section* sec) {
  OrphanPlace place;
  if (!link_options().unique_orphans)
    if (OutputSectionStatement* same = named(sec->name)) {
      place.join = same;
      return place;
    }
  uint64_t flags = sec->elf.sh_flags;
  uint32_t type = sec->elf.sh_type;
  bool debugging = std::strncmp(sec->name, ".debug", 6) == 0 || std::strncmp(sec->name, ".zdebug", 7) == 0;
  const char* neighbour;
  if (!(flags & SHF_ALLOC)) {
    // A non-allocated debug section gets an empty place, so new_orphan_section appends it at the
    // end of the statements.
    if (debugging) return place;
    neighbour = ".comment";
  } else if (type == SHT_NOTE || std::strncmp(sec->name, ".note", 5) == 0) {
    // Notes go after .interp. If there is no .interp, the fallbacks below try the last .note
    // section and then .rodata.
    neighbour = ".interp";
  } else if (type == SHT_NOBITS && !(flags & SHF_TLS)) {
    // Plain NOBITS only; a TLS NOBITS section falls to the next test and goes after .tdata.
    neighbour = ".bss";
  } else if (flags & SHF_TLS) {
    neighbour = ".tdata";
  } else if (type == SHT_REL || type == SHT_RELA) {
    // Relocation sections reach this point only from linker-created files, because placeable_input
    // rejects the rest. They follow the last section whose name starts with ".rel", a prefix that
    // also covers ".rela" names.
    place.after = last_named_prefix(".rel");
    if (place.after) return place;
    neighbour = ".rodata";
  } else if (flags & SHF_EXECINSTR) {
    neighbour = ".text";
  } else if (!(flags & SHF_WRITE)) {
    neighbour = ".rodata";
  } else {
    neighbour = ".data";
  }
  place.after = named(neighbour);
  if (!place.after && std::strcmp(neighbour, ".interp") == 0) place.after = last_named_prefix(".note");
  if (!place.after && std::strcmp(neighbour, ".interp") == 0) place.after = named(".rodata");
  if (!place.after && !script_tree().output_sections.empty()) {
    // The first output section whose kind fits, else the first one.
    for (OutputSectionStatement* os : script_tree().output_sections) {
      // /DISCARD/ and ignored sections are passed over. If every section is passed over, after
      // stays null and the orphan is appended at the end.
      if (is_discard(os) || os->ignored) continue;
      place.after = os;
      break;
    }
  }
  return place;
}

// A wildcard statement of its own at the end of OS for the orphans it takes.
WildcardStatement* orphan_statement(OutputSectionStatement* os,
                                    std::unordered_map<OutputSectionStatement*, WildcardStatement*>& made) {
  // There is one orphan wildcard statement per output section, reused for later orphans of the
  // same section, so its orphans stay together at the end of its children in input order.
  auto found = made.find(os);
  if (found != made.end()) return found->second;
  auto* w = stmt_new<WildcardStatement>();
  os->children.append(w);
  made[os] = w;
  return w;
}

OutputSectionStatement* new_orphan_section(const xof_section* sec, OutputSectionStatement* after) {
  ScriptTree& tree = script_tree();
  auto* os = stmt_new<OutputSectionStatement>();
  os->name = sec->name;
  os->in_list = true;
  bool allocated = sec->elf.sh_flags & SHF_ALLOC;
  // Non-allocated orphans, and every orphan of a relocatable link, get address 0.
  if (!allocated || link_options().kind == LinkKind::Relocatable) os->address = expr_integer(0, "", ScriptPos{});
  // An allocated orphan inherits the regions and program headers of the section it follows, so it
  // lands in the same memory; any other orphan gets the default region.
  if (after && allocated) {
    os->region = after->region;
    os->load_region = after->load_region;
    os->phdrs = after->phdrs;
  } else {
    os->region = region_lookup("*default*", false, nullptr);
  }
  if (after) {
    // The orphans that already follow AFTER stay before this one.
    Statement* anchor = after;
    // Steps past the orphans already inserted after `after`, so orphans placed beside the same
    // neighbour keep input order. With .text, orphan A and then orphan B, B lands after A.
    while (anchor->next && anchor->next->kind == StatementKind::OutputSection &&
           static_cast<OutputSectionStatement*>(anchor->next)->orphan)
      anchor = anchor->next;
    os->next = anchor->next;
    anchor->next = os;
    // tail points at the last next-pointer. If the anchor was the last statement, tail has to move
    // to os->next, or a later append would overwrite anchor->next and unlink os.
    if (tree.statements.tail == &anchor->next) tree.statements.tail = &os->next;
    // output_sections is kept in statement order. The anchor may be an earlier orphan, which is
    // looked up here as well.
    auto position = std::find(tree.output_sections.begin(), tree.output_sections.end(),
                              static_cast<OutputSectionStatement*>(anchor));
    // position + 1 puts os directly after the anchor; when the anchor is not in the vector, os
    // goes to the end.
    tree.output_sections.insert(position == tree.output_sections.end() ? position : position + 1, os);
  } else {
    tree.statements.append(os);
    tree.output_sections.push_back(os);
  }
  os->orphan = true;  // later orphans of the same neighbour follow it
  return os;
}

// Each placeable section that no statement took and that /DISCARD/ did not mark becomes an orphan.
// orphan_handling decides whether it is discarded, reported as an error, reported as a warning, or
// placed quietly.
void place_orphans(xof_link_info* info) {
  MappingState& m = mapping();
  const LinkOptions& options = link_options();
  std::unordered_map<OutputSectionStatement*, WildcardStatement*> made;
  for (xof* const* in = xof_link_inputs(info->hash); *in; ++in) {
    for (xof_section* sec = xof_get_sections(*in); sec; sec = sec->next) {
      if (!placeable_input(sec) || sec->discarded || m.taken.count(sec)) continue;
      m.taken.insert(sec);
      ObjectRef object = object_ref(*in);
      // The view is needed here only for the messages below.
      Section* view = input_section_view(sec);
      if (options.orphan_handling == OrphanHandling::Discard) {
        sec->discarded = true;
        continue;
      }
      // The error is reported, but the section is still placed below.
      if (options.orphan_handling == OrphanHandling::Error)
        knit_message("%X%P: error: unplaced orphan section `%pA' from `%pB'\n", view, &object);
      OrphanPlace place = choose_orphan_place(sec);
      // A join target takes the section directly; otherwise a fresh output section is made for it.
      OutputSectionStatement* os = place.join ? place.join : new_orphan_section(sec, place.after);
      orphan_statement(os, made)->matched.push_back(sec);
      if (options.orphan_handling == OrphanHandling::Warn)
        knit_message("%P: warning: orphan section `%pA' from `%pB' being placed in section `%s'\n", view,
                     &object, os->name.c_str());
    }
  }
}

}  // namespace

// Returns the cached view when userdata is set. Otherwise it builds one in the shared deque and
// stores its address in userdata, so a non-null userdata is always read as a Section*.
Section* input_section_view(xof_section* sec) {
  if (sec->userdata) return static_cast<Section*>(sec->userdata);
  Section& view = mapping().views.emplace_back();
  view.name = sec->name;
  view.size = sec->size;
  view.alignment_power = sec->alignment_power;
  view.flags = input_section_flags(sec);
  view.input = sec;
  if (sec->elf.group_name) view.group_name = sec->elf.group_name;
  sec->userdata = &view;
  return &view;
}

// Converts ELF header flags to placement flags. PROGBITS with SHF_ALLOC|SHF_EXECINSTR gives
// kSecAlloc|kSecHasContents|kSecLoad|kSecReadOnly|kSecCode. NOBITS with SHF_ALLOC|SHF_WRITE gives
// only kSecAlloc|kSecData.
uint32_t input_section_flags(const xof_section* sec) {
  uint64_t flags = sec->elf.sh_flags;
  uint32_t result = 0;
  if (flags & SHF_ALLOC) result |= kSecAlloc;
  // Only sections that occupy file space have contents, and only the allocated ones among them are
  // loaded.
  if (sec->elf.sh_type != SHT_NOBITS) result |= kSecHasContents | ((flags & SHF_ALLOC) ? kSecLoad : 0);
  if (!(flags & SHF_WRITE)) result |= kSecReadOnly;
  if (flags & SHF_EXECINSTR) result |= kSecCode;
  else if (flags & SHF_ALLOC) result |= kSecData;
  if (flags & SHF_TLS) result |= kSecThreadLocal;
  // Only the .debug prefix is tested here, so .zdebug names do not get kSecDebugging.
  if (std::strncmp(sec->name, ".debug", 6) == 0) result |= kSecDebugging;
  return result;
}

bool placeable_input(const xof_section* sec) {
  // The library's pseudo-sections for absolute, undefined and common symbols are never placed, and
  // neither are the ELF bookkeeping sections checked next.
  if (xof_is_abs_section(sec) || xof_is_und_section(sec) || xof_is_com_section(sec)) return false;
  uint32_t type = sec->elf.sh_type;
  bool linker_made = xof_get_file_flags(sec->owner) & XOF_LINKER_CREATED;
  if (type == SHT_GROUP || type == SHT_SYMTAB || type == SHT_STRTAB || type == SHT_NULL ||
      type == SHT_SYMTAB_SHNDX)
    return false;
  // Relocation sections from ordinary input files are not placed; those in linker-created files
  // are.
  if ((type == SHT_REL || type == SHT_RELA) && !linker_made) return false;
  if (std::strcmp(sec->name, ".note.GNU-stack") == 0) return false;
  // Property notes are merged into one the linker makes.
  if (std::strcmp(sec->name, ".note.gnu.property") == 0 && !linker_made) return false;
  // Sections flagged SHF_EXCLUDE are left out.
  if (sec->elf.sh_flags & SHF_EXCLUDE) return false;
  return true;
}

InputFileName input_file_name(const xof* abfd) {
  InputFileName file;
  file.name = xof_get_filename(abfd);
  // archive stays empty for a file that is not an archive member.
  if (const xof* archive = xof_get_archive(abfd)) file.archive = xof_get_filename(archive);
  return file;
}

void map_input_sections(xof_link_info* info) {
  // Script statements claim sections first, so only the sections they leave become orphans.
  match_list(script_tree().statements, nullptr, info);
  place_orphans(info);
}

}  // namespace knit
