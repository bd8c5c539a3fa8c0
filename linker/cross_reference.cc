/*
 * Produces the --cref table and checks the script's NOCROSSREFS lists by walking the symbol tables
 * of the link's inputs, skipping linker-created files and files without symbols.
 * print_cross_reference gathers, per symbol name, the objects that define the name, hold it as
 * common, or refer to it, then prints them sorted by name. check_nocrossrefs resolves the symbol
 * of each relocation to the output section that finally defines it and reports the relocation when
 * the lists from script_tree() forbid a reference from the relocation's own output section to that
 * one.
 */
#include "cross_reference.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input_sections.h"
#include "inputs.h"
#include "msg.h"
#include "stmt.h"

namespace knit {

namespace {

// Objects for one symbol name, grouped by how each object has it; an object is added once per
// matching symbol-table entry, so it can repeat.
struct SymbolFiles {
  std::vector<ObjectRef> defining, common, referring;
};

// Pads TEXT with spaces to WIDTH columns; text already that wide comes back unchanged, so a long
// name pushes its file column to the right.
std::string padded(const std::string& text, size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

}  // namespace

void print_cross_reference(FILE* stream, xof_link_hash_table* table) {
  std::map<std::string, SymbolFiles> symbols;
  for (xof* const* in = xof_link_inputs(table); *in; ++in) {
    if (xof_get_file_flags(*in) & XOF_LINKER_CREATED) continue;
    long bound = xof_get_symtab_upper_bound(*in);
    if (bound <= 0) continue;
    // The upper bound is taken as a byte count and turned into a pointer count, plus one spare
    // slot.
    std::vector<xof_symbol*> syms(static_cast<size_t>(bound) / sizeof(xof_symbol*) + 1);
    long count = xof_canonicalize_symtab(*in, syms.data());
    for (long i = 0; i < count; ++i) {
      const xof_symbol* sym = syms[static_cast<size_t>(i)];
      // Keeps global or weak symbols and any undefined or common symbol; local definitions are
      // skipped.
      if (!(sym->flags & (XOF_SYM_GLOBAL | XOF_SYM_WEAK)) && !xof_is_und_section(sym->section) &&
          !xof_is_com_section(sym->section))
        continue;
      if (!sym->name || !*sym->name) continue;
      // Symbols defined in sections that stay out of the output are left out.
      if (!xof_is_und_section(sym->section) && !xof_is_com_section(sym->section) &&
          !xof_is_abs_section(sym->section) && sym->section->discarded)
        continue;
      SymbolFiles& files = symbols[message_state().demangle ? knit_format("%pT", sym->name) : sym->name];
      ObjectRef object = object_ref(*in);
      // Undefined entries count as references, common ones as common, and everything else,
      // absolute symbols included, as definitions.
      if (xof_is_und_section(sym->section)) files.referring.push_back(object);
      else if (xof_is_com_section(sym->section)) files.common.push_back(object);
      else files.defining.push_back(object);
    }
  }
  std::fprintf(stream, "\nCross Reference Table\n\n");
  std::fprintf(stream, "%s%s", padded("Symbol", 50).c_str(), "File\n");
  if (symbols.empty()) {
    std::fprintf(stream, "No symbols\n");
    return;
  }
  for (const auto& [name, files] : symbols) {
    std::string line = padded(name + " ", 50);
    bool first = true;
    // Files print as definers, then common holders, then referrers; the name appears only on the
    // first line, and later lines are indented by 50 blanks.
    for (const std::vector<ObjectRef>* list : {&files.defining, &files.common, &files.referring})
      for (const ObjectRef& object : *list) {
        std::fprintf(stream, "%s%s\n", first ? line.c_str() : std::string(50, ' ').c_str(),
                     knit_format("%pB", &object).c_str());
        first = false;
      }
  }
}

}  // namespace knit

namespace knit {

namespace {

// The output section where the symbol a relocation names is defined.
const xof_section* defining_output_section(xof_link_hash_table* table, const xof_symbol* sym) {
  // Global, weak and undefined symbols are resolved through the link hash table, so the reference
  // is charged to wherever the link defines the name; a hash entry that is not defined or defweak
  // gives null.
  const xof_section* sec = sym->section;
  if (sym->flags & (XOF_SYM_GLOBAL | XOF_SYM_WEAK) || xof_is_und_section(sec)) {
    xof_link_hash_entry* h = xof_link_hash_lookup(table, sym->name, false, false, true);
    if (!h || (h->type != xof_link_hash_defined && h->type != xof_link_hash_defweak)) return nullptr;
    sec = h->u.def.section;
  }
  // Absolute, still undefined and discarded sections give null, and so does a section without an
  // output section, so those references are never checked.
  if (!sec || xof_is_abs_section(sec) || xof_is_und_section(sec) || sec->discarded) return nullptr;
  return sec->output_section;
}

bool listed(const std::vector<std::string>& list, size_t from, const char* name) {
  return std::find(list.begin() + static_cast<long>(from), list.end(), name) != list.end();
}

// Whether a reference from output section FROM to one in TO is prohibited.
bool prohibited(const char* from, const char* to) {
  if (std::strcmp(from, to) == 0) return false;
  for (const std::vector<std::string>& list : script_tree().nocrossrefs)
    if (listed(list, 0, from) && listed(list, 0, to)) return true;
  // For NOCROSSREFS_TO only list[0] is a target: with the list {".text", ".data"}, a reference
  // from .data into .text is prohibited but one from .text into .data is not.
  for (const std::vector<std::string>& list : script_tree().nocrossrefs_to)
    if (!list.empty() && list[0] == to && listed(list, 1, from)) return true;
  return false;
}

}  // namespace

void check_nocrossrefs(xof_link_hash_table* table) {
  if (script_tree().nocrossrefs.empty() && script_tree().nocrossrefs_to.empty()) return;
  for (xof* const* in = xof_link_inputs(table); *in; ++in) {
    if (xof_get_file_flags(*in) & XOF_LINKER_CREATED) continue;
    long bound = xof_get_symtab_upper_bound(*in);
    if (bound <= 0) continue;
    std::vector<xof_symbol*> syms(static_cast<size_t>(bound) / sizeof(xof_symbol*) + 1);
    // The symbols must be read first because xof_canonicalize_reloc is handed this array.
    if (xof_canonicalize_symtab(*in, syms.data()) < 0) continue;
    ObjectRef object = object_ref(*in);
    for (xof_section* sec = xof_get_sections(*in); sec; sec = sec->next) {
      if (sec->discarded || !sec->output_section || sec->reloc_count == 0) continue;
      long reloc_bound = xof_get_reloc_upper_bound(*in, sec);
      std::vector<xof_reloc*> relocs(reloc_bound > 0 ? static_cast<size_t>(reloc_bound) / sizeof(xof_reloc*) + 1 : 1);
      // A non-positive bound leaves count at -1, which is reported like a read failure and keeps
      // the loop below from running.
      long count = reloc_bound > 0 ? xof_canonicalize_reloc(*in, sec, relocs.data(), syms.data()) : -1;
      if (count < 0) knit_message("%F%P: %pB: could not read relocs: %E\n", &object);
      const char* from = sec->output_section->name;
      for (long i = 0; i < count; ++i) {
        const xof_reloc* reloc = relocs[static_cast<size_t>(i)];
        if (!reloc->sym_ptr_ptr || !*reloc->sym_ptr_ptr) continue;
        const xof_symbol* sym = *reloc->sym_ptr_ptr;
        const xof_section* to = defining_output_section(table, sym);
        if (to && prohibited(from, to->name))
          knit_message("%X%P: %C: prohibited cross reference from %s to `%pT' in %s\n", &object,
                       input_section_view(sec), reloc->address, from, sym->name, to->name);
      }
    }
  }
}

}  // namespace knit
