/*
 * Builds and queries the script statement tree kept in one process-wide ScriptTree. New statements
 * go into the list on top of a stack of open lists. Entering an output section or group pushes its
 * children, and leaving pops them, so each addition lands in the innermost open block. Output
 * sections are also kept in a flat vector in creation order for lookup by name. Memory regions
 * live in a deque whose last entry is "*default*". Sorting helpers order input sections and
 * constructor names, and stmt_dump renders the tree as indented text.
 */
#include "stmt.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>

#include "tokens.h"

namespace knit {

void StatementList::append(Statement* statement) {
  *tail = statement;
  tail = &statement->next;
}

unsigned data_size(DataType type) {
  switch (type) {
    case DataType::Byte: return 1;
    case DataType::Short: return 2;
    case DataType::Long: return 4;
    case DataType::Quad:
    case DataType::Squad: return 8;
  }
  return 0;
}

ScriptTree& script_tree() {
  static ScriptTree tree;
  return tree;
}

void stmt_reset() {
  ScriptTree& tree = script_tree();
  // The tree is destroyed and rebuilt in the same storage, so the reference from script_tree()
  // stays valid while every field returns to its default.
  tree.~ScriptTree();
  new (&tree) ScriptTree();
}

StatementList& current_list() {
  ScriptTree& tree = script_tree();
  // With no open block, statements go to the top-level list.
  return tree.stack.empty() ? tree.statements : *tree.stack.back();
}

void push_list(StatementList& list) { script_tree().stack.push_back(&list); }

void pop_list() {
  ScriptTree& tree = script_tree();
  // A leave without a matching enter is an internal error.
  if (tree.stack.empty()) KNIT_INTERNAL_ERROR();
  tree.stack.pop_back();
}

InputFileStatement* stmt_add_input_file(const std::string& name, InputMode mode,
                                        const std::string& target) {
  InputFileStatement* input = stmt_add<InputFileStatement>();
  input->filename = name;
  input->local_name = name;
  input->mode = mode;
  input->target = target;
  switch (mode) {
    case InputMode::Library:
      // local_name becomes "-lNAME" for messages. With "-l:libz.a" the filename becomes the exact
      // "libz.a" and full_name_given is set. A lone ":" is not treated this way.
      input->local_name = "-l" + name;
      input->real = true;
      input->search_dirs = true;
      if (name.size() > 1 && name[0] == ':') {
        input->filename = name.substr(1);
        input->full_name_given = true;
      }
      break;
    case InputMode::JustSymbols:
      input->real = true;
      input->just_symbols = true;
      break;
    case InputMode::SearchFile:
      input->real = true;
      input->search_dirs = true;
      break;
    case InputMode::File:
      input->real = true;
      break;
    // Marker and Fake statements are not real inputs and search no directories.
    case InputMode::Marker:
    case InputMode::Fake:
      break;
  }
  return input;
}

OutputSectionStatement* stmt_enter_output_section(const std::string& name, Expr* address,
                                                  SectionType type, Constraint constraint,
                                                  ScriptPos pos) {
  // With create set, a statement is always returned. A later description replaces the address only
  // when it gives one.
  OutputSectionStatement* section = find_output_section(name, constraint, true);
  if (address) section->address = address;
  section->type = type;
  section->pos = pos;
  // A second description of the same name adds to the first one.
  if (!section->in_list) {
    current_list().append(section);
    section->in_list = true;
  }
  push_list(section->children);
  return section;
}

void stmt_leave_output_section() { pop_list(); }

void stmt_add_assignment(Expr* expression) {
  stmt_add<AssignmentStatement>()->expression = expression;
}

void stmt_add_data(DataType type, Expr* expression) {
  DataStatement* data = stmt_add<DataStatement>();
  data->type = type;
  data->expression = expression;
}

void stmt_add_fill(const FillPattern& fill) { stmt_add<FillStatement>()->fill = fill; }

void stmt_add_address(const std::string& section, Expr* address, bool segment) {
  AddressStatement* statement = stmt_add<AddressStatement>();
  statement->section_name = section;
  statement->address = address;
  statement->segment = segment;
}

void stmt_add_target(const std::string& target) {
  stmt_add<TargetStatement>()->target = target;
  script_tree().current_target = target;
}

void stmt_add_output(const std::string& name) { stmt_add<OutputStatement>()->name = name; }

void stmt_enter_group() { push_list(stmt_add<GroupStatement>()->children); }
void stmt_leave_group() { pop_list(); }

void stmt_add_insert(const std::string& where, bool is_before) {
  InsertStatement* insert = stmt_add<InsertStatement>();
  insert->where = where;
  insert->is_before = is_before;
  script_tree().has_insert = true;
}

OutputSectionStatement* find_output_section(const std::string& name, Constraint constraint,
                                            bool create) {
  ScriptTree& tree = script_tree();
  // SPECIAL sections never merge with another description.
  if (constraint != Constraint::Special) {
    for (OutputSectionStatement* section : tree.output_sections)
      if (section->name == name && section->constraint == constraint) return section;
  }
  if (!create) return nullptr;
  OutputSectionStatement* section = stmt_new<OutputSectionStatement>();
  section->name = name;
  section->constraint = constraint;
  // region_lookup makes "*default*" before searching, so this lookup always finds it and never
  // warns.
  section->region = region_lookup("*default*", false, nullptr);
  // prev and next_output chain the sections in the same order as the vector.
  if (!tree.output_sections.empty()) {
    section->prev = tree.output_sections.back();
    tree.output_sections.back()->next_output = section;
  }
  tree.output_sections.push_back(section);
  return section;
}

namespace {

MemoryRegion* find_region(const std::string& name) {
  for (MemoryRegion& region : script_tree().regions) {
    if (region.name == name) return &region;
    for (const std::string& alias : region.aliases)
      if (alias == name) return &region;
  }
  return nullptr;
}

MemoryRegion* default_region() {
  std::deque<MemoryRegion>& regions = script_tree().regions;
  // The default region is appended only when the last entry is not already it. Later regions are
  // inserted before it, so it stays last.
  if (regions.empty() || regions.back().name != "*default*") {
    MemoryRegion region;
    region.name = "*default*";
    regions.push_back(region);
  }
  return &regions.back();
}

}  // namespace

MemoryRegion* region_lookup(const std::string& name, bool create, const ScriptPos* pos) {
  default_region();
  MemoryRegion* region = find_region(name);
  if (region) {
    // Declaring "*default*" again is silent; any other repeat warns and returns the existing
    // region, alias matches included.
    if (create && name != "*default*")
      knit_message("%P:%pS: warning: redeclaration of memory region `%s'\n", pos, name.c_str());
    return region;
  }
  // An unknown name looked up without create warns but is still made, so the caller always gets a
  // region.
  if (!create)
    knit_message("%P:%pS: warning: memory region `%s' not declared\n", pos, name.c_str());
  // Appended before "*default*", which stays last.
  std::deque<MemoryRegion>& regions = script_tree().regions;
  MemoryRegion made;
  made.name = name;
  // Inserting before the last entry puts the new region second to last, which is index size - 2.
  regions.insert(regions.end() - 1, made);
  return &regions[regions.size() - 2];
}

void region_alias(const std::string& alias, const std::string& region_name, const ScriptPos* pos) {
  if (alias == "*default*" || region_name == "*default*")
    knit_message("%F%P:%pS: error: alias for default memory region\n", pos);
  if (find_region(alias))
    knit_message("%F%P:%pS: error: redefinition of memory region alias `%s'\n", pos, alias.c_str());
  MemoryRegion* region = find_region(region_name);
  if (!region)
    knit_message("%F%P:%pS: error: memory region `%s' for alias `%s' does not exist\n", pos,
                 region_name.c_str(), alias.c_str());
  region->aliases.push_back(alias);
}

void region_set_attributes(MemoryRegion* region, const std::string& attributes) {
  bool negated = false;
  // '!' toggles negation for the letters that follow. For example, "rx!w" puts ReadOnly and Code
  // in flags and Data in not_flags, and records the letters as written.
  for (char c : attributes) {
    uint32_t flag = 0;
    switch (c) {
      case '!': negated = !negated; continue;
      case 'A': case 'a': flag = kSecAlloc; break;
      case 'I': case 'i': case 'L': case 'l': flag = kSecLoad; break;
      case 'R': case 'r': flag = kSecReadOnly; break;
      case 'W': case 'w': flag = kSecData; break;
      case 'X': case 'x': flag = kSecCode; break;
      default:
        // The unknown character is reported, and continue skips it.
        knit_message("%F%P: invalid character %c (%d) in flags\n", c, c);
        continue;
    }
    (negated ? region->not_flags : region->flags) |= flag;
    (negated ? region->not_flag_letters : region->flag_letters) += c;
  }
}

bool region_accepts(const MemoryRegion& region, uint32_t section_flags) {
  uint32_t flags = section_flags;
  // An allocated section that is neither read-only nor code is writable data.
  if ((flags & kSecAlloc) && !(flags & (kSecReadOnly | kSecCode))) flags |= kSecData;
  return (flags & region.flags) != 0 && (flags & region.not_flags) == 0;
}

long init_priority(const std::string& name) {
  size_t dot = name.rfind('.');
  // No dot, or nothing after the last dot, means no priority (-1).
  if (dot == std::string::npos || dot + 1 == name.size()) return -1;
  long value = 0;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    value = value * 10 + (name[i] - '0');
    // The cap stops overflow; longer numbers count as no priority.
    if (value > 0x7fffffffL) return -1;
  }
  // For ".ctors.N" and ".dtors.N", where the last dot is the one at index 6, the value is
  // inverted: ".ctors.00100" gives 65535 - 100 = 65435. ".init_array.100" stays 100. ".ctors.a.1"
  // has its last dot elsewhere, so it is not inverted.
  bool legacy = (name.compare(0, 7, ".ctors.") == 0 || name.compare(0, 7, ".dtors.") == 0) && dot == 6;
  return legacy ? 65535 - value : value;
}

void sort_sections(std::vector<SortItem>& items, SortKind kind) {
  auto by_name = [](const SortItem& a, const SortItem& b) { return a.name < b.name; };
  auto by_alignment = [](const SortItem& a, const SortItem& b) {
    return a.alignment_power > b.alignment_power;
  };
  auto compare = [&](const SortItem& a, const SortItem& b) {
    switch (kind) {
      case SortKind::ByName:
        return by_name(a, b);
      case SortKind::ByAlignment:
        return by_alignment(a, b);
      case SortKind::NameThenAlignment:
        return a.name != b.name ? by_name(a, b) : by_alignment(a, b);
      case SortKind::AlignmentThenName:
        return a.alignment_power != b.alignment_power ? by_alignment(a, b) : by_name(a, b);
      case SortKind::ByInitPriority: {
        long pa = init_priority(a.name), pb = init_priority(b.name);
        // Numbered names sort by number, so ".init_array.5" comes before ".init_array.10" although
        // it follows it by name. Numbered names precede unnumbered ones, and equal numbers fall
        // back to the name.
        if (pa >= 0 && pb >= 0 && pa != pb) return pa < pb;
        if ((pa >= 0) != (pb >= 0)) return pa >= 0;
        return by_name(a, b);
      }
      case SortKind::None:
      case SortKind::SortNone:
        // None and SortNone treat every pair as equal, so stable_sort leaves the order untouched.
        return false;
    }
    return false;
  };
  // Stable: equal keys keep their input order, in O(n log n) and without
  // recursion that grows with the input.
  std::stable_sort(items.begin(), items.end(), compare);
}

OutputSectionInfo script_output_section_info(const std::string& name) {
  OutputSectionInfo info;
  for (OutputSectionStatement* section : script_tree().output_sections) {
    // Entries with a negative constraint_index are skipped, and the first remaining match wins.
    if (section->name != name || section->constraint_index < 0) continue;
    info.exists = true;
    info.section = section->bfd_section;
    info.load_expression = section->load_base;
    info.has_load_expression = section->load_base != nullptr;
    break;
  }
  return info;
}

RegionInfo script_region_info(const std::string& name) {
  RegionInfo info;
  if (const MemoryRegion* region = find_region(name)) {
    info.exists = true;
    info.origin = region->origin;
    info.length = region->length;
  }
  return info;
}

long constructor_priority(const std::string& name) {
  size_t i = name.find_first_not_of('_');
  if (i == std::string::npos || name.compare(i, 7, "GLOBAL_") != 0) return -1;
  i += 7;
  if (i + 3 > name.size()) return -1;
  char separator = name[i];
  if ((name[i + 1] != 'I' && name[i + 1] != 'D') || name[i + 2] != separator) return -1;
  i += 3;
  // At least one digit must follow the second separator.
  if (i == name.size()) return -1;
  long value = 0;
  for (; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    value = value * 10 + (name[i] - '0');
    if (value > 0x7fffffffL) return -1;
  }
  return value;
}

void sort_constructor_names(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    long pa = constructor_priority(a), pb = constructor_priority(b);
    // Names with a priority come first, lower priorities before higher ones; names without a
    // priority then sort alphabetically.
    if ((pa >= 0) != (pb >= 0)) return pa >= 0;
    if (pa != pb) return pa < pb;
    return a < b;
  });
}

namespace {

const char* sort_name(SortKind kind) {
  switch (kind) {
    case SortKind::None: return "";
    case SortKind::ByName: return "SORT_BY_NAME";
    case SortKind::ByAlignment: return "SORT_BY_ALIGNMENT";
    case SortKind::NameThenAlignment: return "SORT_BY_NAME+ALIGNMENT";
    case SortKind::AlignmentThenName: return "SORT_BY_ALIGNMENT+NAME";
    case SortKind::SortNone: return "SORT_NONE";
    case SortKind::ByInitPriority: return "SORT_BY_INIT_PRIORITY";
  }
  return "";
}

std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string describe_pattern(const std::string& pattern, SortKind sort,
                             const std::vector<std::string>& excludes) {
  std::string text = pattern;
  if (!excludes.empty()) text = "EXCLUDE_FILE(" + join(excludes) + ") " + text;
  // For example, pattern ".text*" with ByName and excludes {a.o, b.o} gives
  // "SORT_BY_NAME(EXCLUDE_FILE(a.o b.o) .text*)".
  if (sort != SortKind::None) text = std::string(sort_name(sort)) + "(" + text + ")";
  return text;
}

}  // namespace

std::string stmt_dump(const StatementList& list, int indent) {
  std::string out;
  // Two spaces per nesting level; groups and output sections recurse one level deeper.
  std::string pad(indent * 2, ' ');
  for (const Statement* s = list.head; s; s = s->next) {
    out += pad;
    switch (s->kind) {
      case StatementKind::Address: {
        auto a = static_cast<const AddressStatement*>(s);
        out += "address " + a->section_name + " " + expr_print(a->address) + "\n";
        break;
      }
      case StatementKind::Assignment:
        out += "assign " + expr_print(static_cast<const AssignmentStatement*>(s)->expression) + "\n";
        break;
      case StatementKind::Data: {
        auto d = static_cast<const DataStatement*>(s);
        // The array is indexed by the DataType value, so its order must follow the enum. The same
        // holds for the mode, type and constraint tables below.
        static const char* names[] = {"BYTE", "SHORT", "LONG", "QUAD", "SQUAD"};
        out += std::string("data ") + names[static_cast<int>(d->type)] + " " + expr_print(d->expression) + "\n";
        break;
      }
      case StatementKind::Fill: {
        out += "fill";
        char byte[4];
        for (unsigned char b : static_cast<const FillStatement*>(s)->fill.bytes) {
          std::snprintf(byte, sizeof byte, " %02x", b);
          out += byte;
        }
        out += "\n";
        break;
      }
      case StatementKind::Group:
        out += "group\n" + stmt_dump(static_cast<const GroupStatement*>(s)->children, indent + 1);
        break;
      case StatementKind::InputSection:
        out += "input-section\n";
        break;
      case StatementKind::InputFile: {
        auto f = static_cast<const InputFileStatement*>(s);
        static const char* modes[] = {"file", "library", "just-symbols", "marker", "fake", "search"};
        out += std::string("input ") + modes[static_cast<int>(f->mode)] + " " + f->filename;
        if (f->as_needed) out += " as-needed";
        out += "\n";
        break;
      }
      case StatementKind::Insert: {
        auto i = static_cast<const InsertStatement*>(s);
        out += std::string("insert ") + (i->is_before ? "BEFORE " : "AFTER ") + i->where + "\n";
        break;
      }
      case StatementKind::OutputSection: {
        auto o = static_cast<const OutputSectionStatement*>(s);
        out += "section " + o->name;
        if (o->address) out += " addr=" + expr_print(o->address);
        static const char* types[] = {"", "NOLOAD", "DSECT", "COPY", "INFO", "OVERLAY"};
        if (o->type != SectionType::Normal) out += std::string(" type=") + types[static_cast<int>(o->type)];
        static const char* constraints[] = {"", "ONLY_IF_RO", "ONLY_IF_RW", "SPECIAL"};
        if (o->constraint != Constraint::None)
          out += std::string(" ") + constraints[static_cast<int>(o->constraint)];
        if (o->load_base) out += " at=" + expr_print(o->load_base);
        if (o->align) out += " align=" + expr_print(o->align);
        if (o->subalign) out += " subalign=" + expr_print(o->subalign);
        if (o->region && o->region->name != "*default*") out += " >" + o->region->name;
        if (o->load_region) out += " at>" + o->load_region->name;
        for (const std::string& phdr : o->phdrs) out += " :" + phdr;
        if (o->fill_expression) out += " =" + expr_print(o->fill_expression);
        out += "\n" + stmt_dump(o->children, indent + 1);
        break;
      }
      case StatementKind::Output:
        out += "output " + static_cast<const OutputStatement*>(s)->name + "\n";
        break;
      case StatementKind::Padding:
        out += "padding\n";
        break;
      case StatementKind::Reloc:
        out += "reloc\n";
        break;
      case StatementKind::Target:
        out += "target " + static_cast<const TargetStatement*>(s)->target + "\n";
        break;
      case StatementKind::Wildcard: {
        auto w = static_cast<const WildcardStatement*>(s);
        out += w->keep ? "keep " : "wild ";
        if (!w->file_flags.empty()) out += "flags(" + join(w->file_flags) + ") ";
        out += w->has_file_pattern ? describe_pattern(w->file_pattern, w->file_sort, w->file_excludes) : "<none>";
        out += " (";
        bool first = true;
        for (const SectionPattern& p : w->sections) {
          out += (first ? "" : " ") + describe_pattern(p.pattern, p.sort, p.exclude_files);
          first = false;
        }
        out += ")\n";
        break;
      }
      case StatementKind::Constructors:
        out += "constructors\n";
        break;
      case StatementKind::ObjectSymbols:
        out += "object-symbols\n";
        break;
    }
  }
  return out;
}

}  // namespace knit
