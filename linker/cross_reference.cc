#include "cross_reference.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "inputs.h"
#include "msg.h"

namespace knit {

namespace {

struct SymbolFiles {
  std::vector<ObjectRef> defining, common, referring;
};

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
    std::vector<xof_symbol*> syms(static_cast<size_t>(bound) / sizeof(xof_symbol*) + 1);
    long count = xof_canonicalize_symtab(*in, syms.data());
    for (long i = 0; i < count; ++i) {
      const xof_symbol* sym = syms[static_cast<size_t>(i)];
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
    for (const std::vector<ObjectRef>* list : {&files.defining, &files.common, &files.referring})
      for (const ObjectRef& object : *list) {
        std::fprintf(stream, "%s%s\n", first ? line.c_str() : std::string(50, ' ').c_str(),
                     knit_format("%pB", &object).c_str());
        first = false;
      }
  }
}

}  // namespace knit
