// Reading the symbol table of one object, choosing the symbols the options
// ask for, and sorting them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "symls.h"

namespace {

// Shared by every file in the run, so the plugin warning prints at most once.
bool plugin_reported = false;

void report_plugin_needed(xof* abfd) {
  if (plugin_reported) return;
  plugin_reported = true;
  non_fatal(_("%s: plugin needed to handle lto object"), xof_get_filename(abfd));
}

// "__gnu_lto_slim" with two or three leading underscores.
bool is_lto_marker(const char* name) {
  if (!name || name[0] != '_' || name[1] != '_') return false;
  // A third underscore shifts the comparison by one character: "___gnu_lto_slim" compares
  // "__gnu_lto_slim" and matches.
  return strcmp(name + (name[2] == '_'), "__gnu_lto_slim") == 0;
}

// Returns the library's count, or -1 when the bound fails. out is cut to that count, so the spare
// slot is dropped, and it is left empty on failure.
long read_table(xof* abfd, bool dynamic, std::vector<xof_symbol*>& out) {
  long storage = dynamic ? xof_get_dynamic_symtab_upper_bound(abfd) : xof_get_symtab_upper_bound(abfd);
  if (storage < 0) return -1;
  out.assign(storage / sizeof(xof_symbol*) + 1, nullptr);
  long count = dynamic ? xof_canonicalize_dynamic_symtab(abfd, out.data()) : xof_canonicalize_symtab(abfd, out.data());
  out.resize(count < 0 ? 0 : count);
  return count;
}

void say_no_symbols(xof* abfd) {
  if (!options.quiet) non_fatal(_("%s: no symbols"), xof_get_filename(abfd));
}

}  // namespace

// Returns false after saying there are no symbols. When synthetic symbols are added, synthetic
// points to their array, which the caller frees.
bool read_symbols(xof* abfd, std::vector<xof_symbol*>& symbols, xof_symbol*& synthetic) {
  synthetic = nullptr;
  // Without -D, a file whose flags say it has no symbols is reported without reading its table.
  if (!options.dynamic && !(xof_get_file_flags(abfd) & XOF_HAS_SYMS)) {
    say_no_symbols(abfd);
    return false;
  }
  long count = read_table(abfd, options.dynamic, symbols);
  if (count < 0) {
    // With -D, a missing dynamic table counts as "no symbols" rather than a fatal error.
    if (options.dynamic && xof_get_error() == XOF_ERR_NO_SYMBOLS) {
      say_no_symbols(abfd);
      return false;
    }
    xof_fatal(xof_get_filename(abfd));
  }
  if (count == 0) {
    say_no_symbols(abfd);
    return false;
  }
  if (options.synthetic) {
    std::vector<xof_symbol*> dynamic_symbols;
    std::vector<xof_symbol*>* static_table = nullptr;
    std::vector<xof_symbol*>* dynamic_table = &symbols;
    // Without -D, symbols serves as the static table and the dynamic table is read separately, if
    // there is one. With -D, symbols is the dynamic table and there is no static table.
    if (!options.dynamic) {
      static_table = &symbols;
      dynamic_table = &dynamic_symbols;
      if (xof_get_dynamic_symtab_upper_bound(abfd) > 0 && read_table(abfd, true, dynamic_symbols) < 0)
        xof_fatal(xof_get_filename(abfd));
    }
    long static_count = static_table ? long(static_table->size()) : 0;
    // Both tables end with a null pointer, as the library expects.
    if (static_table) static_table->push_back(nullptr);
    dynamic_table->push_back(nullptr);
    long synthetic_count =
        xof_get_synthetic_symtab(abfd, static_count, static_table ? static_table->data() : nullptr,
                                 long(dynamic_table->size() - 1), dynamic_table->data(), &synthetic);
    if (static_table) static_table->pop_back();
    // With -D, symbols holds the dynamic table's terminator, which must come off before the
    // synthetic symbols are appended.
    if (options.dynamic) symbols.pop_back();
    // Synthetic symbols follow the regular ones, each pointing into the single array the library
    // returned.
    for (long i = 0; i < synthetic_count; ++i) symbols.push_back(&synthetic[i]);
  }
  if (xof_get_file_flags(abfd) & XOF_PLUGIN) report_plugin_needed(abfd);
  return true;
}

namespace {

// The section-relative value plus the section's address.
xof_vma value_of(const xof_symbol* symbol) { return symbol->value + symbol->section->vma; }

// Names: none first, then by the collation of the locale.
int compare_names(const xof_symbol* x, const xof_symbol* y) {
  // Two unnamed symbols compare equal; a named x after an unnamed y gives 1.
  if (!y->name) return x->name != nullptr;
  if (!x->name) return -1;
  return strcoll(x->name, y->name);
}

int compare_numeric(const xof_symbol* x, const xof_symbol* y) {
  bool x_undefined = xof_is_und_section(x->section), y_undefined = xof_is_und_section(y->section);
  // Undefined symbols come first and are ordered by name only, because their values are never
  // compared. For example, undefined "b" sorts before a defined symbol at 0x10.
  if (x_undefined != y_undefined) return x_undefined ? -1 : 1;
  if (!x_undefined && value_of(x) != value_of(y)) return value_of(x) < value_of(y) ? -1 : 1;
  return compare_names(x, y);
}

bool is_file_symbol(const xof_symbol* symbol) {
  if (symbol->flags & XOF_SYM_FILE) return true;
  // Besides the file flag, a name ending in ".o" or ".a" with at least one character before it
  // counts: "crt1.o" does, ".o" does not.
  size_t length = symbol->name ? strlen(symbol->name) : 0;
  return length > 2 && symbol->name[length - 2] == '.' &&
         (symbol->name[length - 1] == 'o' || symbol->name[length - 1] == 'a');
}

bool is_compiler_marker(const xof_symbol* symbol) {
  return symbol->name && (strstr(symbol->name, "gnu_compiled") || strstr(symbol->name, "gcc2_compiled"));
}

// The address order size sorting starts from.
int compare_addresses(const xof_symbol* x, const xof_symbol* y) {
  // At equal addresses, section addresses decide, then compiler markers, then file symbols, then
  // names.
  if (value_of(x) != value_of(y)) return value_of(x) < value_of(y) ? -1 : 1;
  if (x->section->vma != y->section->vma) return x->section->vma < y->section->vma ? -1 : 1;
  bool x_marker = is_compiler_marker(x), y_marker = is_compiler_marker(y);
  if (x_marker != y_marker) return x_marker ? -1 : 1;
  bool x_file = is_file_symbol(x), y_file = is_file_symbol(y);
  if (x_file != y_file) return x_file ? -1 : 1;
  return compare_names(x, y);
}

bool keep_symbol(xof* abfd, const xof_symbol* symbol) {
  bool keep;
  // -u takes precedence over -g. The later checks can then only drop symbols.
  if (options.undefined_only) {
    keep = xof_is_und_section(symbol->section);
  } else if (options.external_only) {
    keep = (symbol->flags & (XOF_SYM_GLOBAL | XOF_SYM_WEAK | XOF_SYM_GNU_UNIQUE)) ||
           xof_is_und_section(symbol->section) || xof_is_com_section(symbol->section);
  } else {
    keep = true;
  }
  if (keep && !options.debug_syms && (symbol->flags & XOF_SYM_DEBUGGING)) keep = false;
  // Size sorting drops absolute and undefined symbols, whose sizes cannot be measured from
  // neighbours.
  if (keep && options.sort == SortMode::size &&
      (xof_is_abs_section(symbol->section) || xof_is_und_section(symbol->section)))
    keep = false;
  if (keep && options.defined_only && xof_is_und_section(symbol->section)) keep = false;
  if (keep && !options.special_syms && xof_is_target_special_symbol(abfd, symbol)) keep = false;
  // An LTO marker triggers the plugin warning, but the symbol is still kept.
  if (keep && is_lto_marker(symbol->name)) report_plugin_needed(abfd);
  return keep;
}

// Sizes for size sorting: the symbol's own where it has one, else the
// distance to the next symbol of its section or to the section's end.
std::vector<ListedSymbol> sized_symbols(xof* abfd, std::vector<xof_symbol*>& symbols) {
  // Sorts the caller's vector in place, so neighbours in the same section become adjacent.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const xof_symbol* x, const xof_symbol* y) { return compare_addresses(x, y) < 0; });
  bool elf = xof_get_flavour(abfd) == XOF_FLAVOUR_ELF;
  std::vector<ListedSymbol> sized;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const xof_symbol* symbol = symbols[i];
    const xof_section* section = symbol->section;
    uint64_t size;
    // An ELF symbol's own size is used even when it is zero, in which case the symbol is dropped
    // below.
    if (elf && !(symbol->flags & (XOF_SYM_SECTION_SYM | XOF_SYM_SYNTHETIC)))
      size = symbol->elf_size;
    else if (xof_is_com_section(section))
      size = symbol->value;
    else if (i + 1 < symbols.size() && symbols[i + 1]->section == section)
      size = value_of(symbols[i + 1]) - value_of(symbol);
    else
      size = section->vma + section->size - value_of(symbol);
    if (size != 0) sized.push_back({symbols[i], size});
  }
  // Sorts by size, then by name; -r reverses both keys.
  std::stable_sort(sized.begin(), sized.end(), [](const ListedSymbol& a, const ListedSymbol& b) {
    int order = a.size != b.size ? (a.size < b.size ? -1 : 1) : compare_names(a.symbol, b.symbol);
    return options.reverse ? order > 0 : order < 0;
  });
  return sized;
}

}  // namespace

std::vector<ListedSymbol> select_symbols(xof* abfd, const std::vector<xof_symbol*>& symbols) {
  std::vector<xof_symbol*> kept;
  for (xof_symbol* symbol : symbols)
    if (keep_symbol(abfd, symbol)) kept.push_back(symbol);

  // Only size sorting returns real sizes; the other modes list each symbol with size 0.
  if (options.sort == SortMode::size) return sized_symbols(abfd, kept);
  // With -p, the symbols keep the order of the symbol table.
  if (options.sort != SortMode::none) {
    int (*compare)(const xof_symbol*, const xof_symbol*) =
        options.sort == SortMode::numeric ? compare_numeric : compare_names;
    std::stable_sort(kept.begin(), kept.end(), [compare](const xof_symbol* x, const xof_symbol* y) {
      int order = compare(x, y);
      // Reversing flips the comparison instead of reversing the result, so equal symbols keep
      // their table order.
      return options.reverse ? order > 0 : order < 0;
    });
  }
  std::vector<ListedSymbol> listed;
  listed.reserve(kept.size());
  for (xof_symbol* symbol : kept) listed.push_back({symbol, 0});
  return listed;
}
