/*
 * Writes the body of the map file: the memory regions, then a walk of the script's statement tree
 * that prints statements, output sections, input sections and assignments with their final
 * addresses. print_map first gathers, from the library's hash table, the defined symbols of each
 * non-absolute input section, so that every input-section line can list them by value. That
 * per-section table is shared static state and is cleared on each call. The walk passes a running
 * dot through print_list, print_output_section and print_assignment, and puts the evaluator in its
 * fixed phase for the whole walk, restoring the previous phase at the end.
 */
#include "map_file.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_sections.h"
#include "inputs.h"

#include "expr.h"
#include "link_options.h"
#include "link_table.h"
#include "msg.h"
#include "stmt.h"

namespace knit {

namespace {

std::string blanks(size_t count) { return std::string(count, ' '); }

// The global symbols defined in each input section, by value.
using SymbolsBySection = std::unordered_map<const xof_section*, std::vector<std::pair<uint64_t, std::string>>>;

SymbolsBySection& symbols_by_section() {
  static SymbolsBySection table;
  return table;
}

// Keeps defined and weak-defined entries whose section exists and is not absolute; values stay
// section-relative and become addresses only when printed.
bool note_symbol(xof_link_hash_entry* entry, void*) {
  if ((entry->type == xof_link_hash_defined || entry->type == xof_link_hash_defweak) && entry->u.def.section &&
      !xof_is_abs_section(entry->u.def.section))
    symbols_by_section()[entry->u.def.section].emplace_back(entry->u.def.value, entry->name);
  return true;
}

void print_input_sections(FILE* stream, const WildcardStatement* wild) {
  for (xof_section* sec : wild->matched) {
    // Discarded sections and sections with no output section get no line.
    if (sec->discarded || !sec->output_section) continue;
    std::string name = sec->name;
    std::string line = " " + name;
    // A name of up to 15 characters is padded so the address starts at column 16; a longer name
    // puts the address on the next line after 16 blanks. Example: ".text" is 1 + 5 + 10 blanks =
    // 16.
    line += name.size() > 15 ? "\n" + blanks(16) : blanks(16 - 1 - name.size());
    ObjectRef object = object_ref(sec->owner);
    // An input section's address is its output section's VMA plus its offset within that section;
    // symbol addresses below add their values to it.
    uint64_t address = sec->output_section->vma + sec->output_offset;
    std::fprintf(stream, "%s%s", line.c_str(), knit_format("0x%V %W %pB\n", address, sec->size, &object).c_str());
    auto found = symbols_by_section().find(sec);
    if (found == symbols_by_section().end()) continue;
    std::vector<std::pair<uint64_t, std::string>>& symbols = found->second;
    // The stable sort keeps symbols with equal values in traversal order and reorders the gathered
    // vectors in place.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [value, symbol] : symbols)
      std::fprintf(stream, "%s%s%s%s\n", blanks(16).c_str(), knit_format("0x%V   ", address + value).c_str(),
                   blanks(13).c_str(), knit_format("%pT", symbol.c_str()).c_str());
  }
}

// Origin and length print as 16 hex digits; the attribute letters follow, and the inverted ones
// come after '!'.
void print_memory_configuration(FILE* stream) {
  std::fprintf(stream, "\nMemory Configuration\n\n");
  std::fprintf(stream, "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length", "Attributes");
  for (const MemoryRegion& region : script_tree().regions) {
    std::fprintf(stream, "%-16s 0x%016llx 0x%016llx", region.name.c_str(),
                 static_cast<unsigned long long>(region.origin), static_cast<unsigned long long>(region.length));
    if (!region.flag_letters.empty()) std::fprintf(stream, " %s", region.flag_letters.c_str());
    if (!region.not_flag_letters.empty()) std::fprintf(stream, " !%s", region.not_flag_letters.c_str());
    std::fprintf(stream, "\n");
  }
}

// The value field starts at column 16 and is padded to column 34 before the expression. An unused
// PROVIDE shows [!provide], an ASSERT shows nothing, and dot shows its folded address. A defined
// symbol shows its address, in brackets when the fold gave no valid result. A valid result for a
// symbol that is not defined shows [unresolved]; anything else shows *undef*.
void print_assignment(FILE* stream, Expr* tree, Section* current, uint64_t& dot) {
  Evaluator& ev = evaluator();
  bool unused_provide = tree->kind == ExprKind::Provide;
  std::string value;
  if (unused_provide) {
    value = "[!provide]";
  } else {
    // The fold uses the current section and the running dot, and leaves its outcome in the
    // evaluator's result, which the branches below read.
    expr_fold(tree, current, &dot);
    bool is_dot = tree->kind == ExprKind::Assign && tree->name == ".";
    if (tree->kind == ExprKind::Assert) {
      value.clear();
    } else if (is_dot && ev.result.valid) {
      // A section-relative result becomes an address by adding its section's VMA.
      value = knit_format("0x%V", ev.result.value + (ev.result.section ? ev.result.section->vma : 0));
    } else if (const LinkSymbol* symbol = link_table().lookup(tree->name, false);
               symbol && (symbol->state == SymbolState::Defined || symbol->state == SymbolState::WeakDefined)) {
      uint64_t address = symbol->value + (symbol->section ? symbol->section->vma : 0);
      value = ev.result.valid ? knit_format("0x%V", address) : knit_format("[0x%V]", address);
    } else if (ev.result.valid) {
      value = "[unresolved]";
    } else {
      value = "*undef*   " + blanks(8);
    }
  }
  std::string line = blanks(16) + value;
  // Example: a 10-character value makes a 26-character field, which 8 blanks bring to 34.
  if (line.size() < 34) line += blanks(34 - line.size());
  std::fprintf(stream, "%s%s%s\n", line.c_str(), blanks(16).c_str(), expr_print(tree).c_str());
}

void print_list(FILE* stream, const StatementList& list, Section* current, uint64_t& dot);

void print_output_section(FILE* stream, const OutputSectionStatement* os, uint64_t& dot) {
  const Section* section = os->bfd_section;
  // A statement with no library section, or an excluded one, prints nothing, and neither do its
  // children.
  if (!section || (section->flags & kSecExclude)) return;
  std::string head = "\n" + os->name;
  // A name of 16 or more characters ends the line, so the address starts the next one.
  if (os->name.size() >= 16) head += "\n";
  else head += blanks(16 - os->name.size());
  std::fprintf(stream, "%s%s", head.c_str(), knit_format("0x%V %W", section->vma, section->size).c_str());
  if (section->lma != section->vma) std::fprintf(stream, "%s", knit_format(" load address 0x%V", section->lma).c_str());
  std::fprintf(stream, "\n");
  // Children are walked with their own dot starting at the section's VMA; only an allocated
  // section moves the outer dot, to the section's end.
  uint64_t inner = section->vma;
  print_list(stream, os->children, const_cast<Section*>(section), inner);
  if (section->flags & kSecAlloc) dot = section->vma + section->size;
}

// Groups recurse with the same section and dot; statement kinds not listed here print nothing.
void print_list(FILE* stream, const StatementList& list, Section* current, uint64_t& dot) {
  for (Statement* s = list.head; s; s = s->next) {
    switch (s->kind) {
      case StatementKind::InputFile:
        std::fprintf(stream, "LOAD %s\n", static_cast<InputFileStatement*>(s)->filename.c_str());
        break;
      case StatementKind::Output:
        std::fprintf(stream, "OUTPUT(%s %s)\n", static_cast<OutputStatement*>(s)->name.c_str(),
                     link_options().output_target.c_str());
        break;
      case StatementKind::Target:
        std::fprintf(stream, "TARGET(%s)\n", static_cast<TargetStatement*>(s)->target.c_str());
        break;
      case StatementKind::Group:
        std::fprintf(stream, "START GROUP\n");
        print_list(stream, static_cast<GroupStatement*>(s)->children, current, dot);
        std::fprintf(stream, "END GROUP\n");
        break;
      case StatementKind::Insert: {
        auto* insert = static_cast<InsertStatement*>(s);
        std::fprintf(stream, "INSERT %s %s\n", insert->is_before ? "BEFORE" : "AFTER", insert->where.c_str());
        break;
      }
      case StatementKind::Address: {
        auto* address = static_cast<AddressStatement*>(s);
        std::fprintf(stream, "Address of section %s set to %s\n", address->section_name.c_str(),
                     expr_print(address->address).c_str());
        break;
      }
      case StatementKind::Constructors:
        std::fprintf(stream, script_tree().sort_constructors ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
        break;
      case StatementKind::ObjectSymbols:
        std::fprintf(stream, " CREATE_OBJECT_SYMBOLS\n");
        break;
      case StatementKind::Fill: {
        std::fprintf(stream, " FILL mask 0x");
        for (unsigned char byte : static_cast<FillStatement*>(s)->fill.bytes) std::fprintf(stream, "%02x", byte);
        std::fprintf(stream, "\n");
        break;
      }
      case StatementKind::OutputSection:
        print_output_section(stream, static_cast<OutputSectionStatement*>(s), dot);
        break;
      case StatementKind::Assignment:
        print_assignment(stream, static_cast<AssignmentStatement*>(s)->expression, current, dot);
        break;
      case StatementKind::Data: {
        auto* data = static_cast<DataStatement*>(s);
        // Indexed by the data type's value, so the names must follow that enumeration's order.
        static const char* const names[] = {"BYTE", "SHORT", "LONG", "QUAD", "SQUAD"};
        // The address is the output section's VMA plus the offset, or the offset alone without an
        // output section; dot then moves past the datum by its size.
        uint64_t address = (data->output_section ? data->output_section->vma : 0) + data->output_offset;
        std::string line = blanks(16) + knit_format("0x%V %W %s 0x%v", address, uint64_t{data_size(data->type)},
                                                    names[static_cast<int>(data->type)], data->value);
        // A plain value is already shown in hex, so only a computed expression is printed after
        // it.
        if (data->expression->kind != ExprKind::Value) line += " " + expr_print(data->expression);
        std::fprintf(stream, "%s\n", line.c_str());
        dot = address + data_size(data->type);
        break;
      }
      case StatementKind::Padding: {
        auto* padding = static_cast<PaddingStatement*>(s);
        std::string line = " *fill*" + blanks(9) +
                           knit_format("0x%V %W ", padding->output_section->vma + padding->output_offset, padding->size);
        char text[4];
        // Each fill byte is appended as two hex digits after the padding's address and size.
        for (unsigned char byte : padding->fill.bytes) {
          std::snprintf(text, sizeof text, "%02x", byte);
          line += text;
        }
        std::fprintf(stream, "%s\n", line.c_str());
        break;
      }
      case StatementKind::Wildcard: {
        auto* wild = static_cast<WildcardStatement*>(s);
        // The pattern line shows the file pattern or "*", then the section patterns separated by
        // spaces, wrapped in KEEP( ) when kept. It prints only when there are section patterns,
        // but the matched sections are listed either way.
        std::string line = " " + std::string(wild->keep ? "KEEP(" : "") +
                           (wild->has_file_pattern ? wild->file_pattern : "*") + "(";
        for (size_t i = 0; i < wild->sections.size(); ++i) line += (i ? " " : "") + wild->sections[i].pattern;
        line += wild->keep ? "))" : ")";
        if (!wild->sections.empty()) std::fprintf(stream, "%s\n", line.c_str());
        print_input_sections(stream, wild);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

void print_map(FILE* stream, xof_link_hash_table* table) {
  symbols_by_section().clear();
  // A null table leaves the per-section symbol lists empty, so input-section lines then show no
  // symbols.
  if (table) xof_link_hash_traverse(table, note_symbol, nullptr);
  print_memory_configuration(stream);
  std::fprintf(stream, "\nLinker script and memory map\n\n");
  Evaluator& ev = evaluator();
  Phase saved = ev.phase;
  ev.phase = Phase::Fixed;
  ++ev.statement_pass;
  uint64_t dot = 0;
  // The walk starts in the absolute section with dot at zero.
  print_list(stream, script_tree().statements, absolute_section(), dot);
  ev.phase = saved;
}

}  // namespace knit
