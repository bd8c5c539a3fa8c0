// How symls prints: the four formats' heading lines and symbol lines, the
// value printer, symbol names with versions, and -l line numbers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangling.h"
#include "symls.h"

namespace {

// Holds 0 until set_print_width runs; print_value accepts only 32 or 64 and stops with a fatal
// error on any other value.
int print_width = 0;
// Built by set_print_width: for example, BSD output of a 64-bit object in radix x gives "%016llx",
// and POSIX output of a 32-bit object in radix d gives "%ld".
char value_format[16];
char other_format[8];
char desc_format[8];

}  // namespace

void set_print_width(xof* abfd) {
  print_width = xof_get_arch_size(abfd);
  if (print_width == -1) {
    const char* target = xof_target_name(xof_get_target(abfd));
    // When the architecture size is unknown (-1), the width comes from the target name: a name
    // containing "64", or the name "mmo", gives 64. Any other name, or none, gives 32.
    print_width = target && (strstr(target, "64") || strcmp(target, "mmo") == 0) ? 64 : 32;
  }
  // Only the BSD and SysV formats pad values to the full column width; POSIX and just-symbols
  // print only the digits the value needs.
  bool padded = options.format == OutputFormat::bsd || options.format == OutputFormat::sysv;
  // The "%%" writes a literal percent sign. The length modifier is "ll" for 64 and "l" for 32,
  // which must agree with the casts in print_value.
  snprintf(value_format, sizeof value_format, "%%%s%s%c", padded ? (print_width == 64 ? "016" : "08") : "",
           print_width == 64 ? "ll" : "l", options.radix);
  // Stab "other" fields print as two digits and "desc" fields as four, zero-padded in the chosen
  // radix.
  snprintf(other_format, sizeof other_format, "%%02%c", options.radix);
  snprintf(desc_format, sizeof desc_format, "%%04%c", options.radix);
}

namespace {

// The cast must match the length modifier that set_print_width put into value_format, so that
// printf reads an argument of the right size.
void print_value(uint64_t value) {
  switch (print_width) {
    case 32: printf(value_format, static_cast<unsigned long>(value)); break;
    case 64: printf(value_format, static_cast<unsigned long long>(value)); break;
    default: fatal(_("Print width has not been initialized (%d)"), print_width);
  }
}

// Sixteen or eight spaces, the same width as a padded value, so that columns line up for undefined
// or sizeless symbols.
void print_blank_value() { printf(print_width == 64 ? "                " : "        "); }

// What the symbol lines print of one symbol.
struct SymbolLine {
  xof_symbol_info info;
  // The size computed by size sorting, or 0 when no size sort is active.
  uint64_t size;
  // Set only for ELF symbols that are not synthetic. Synthetic and non-ELF symbols fall back to
  // size and get no version suffix or SysV type.
  const xof_symbol* elf;  // the ELF symbol, when there is one
};

// An ELF symbol always uses its own recorded size, even under size sorting, and ignores the
// computed one.
uint64_t symbol_size(const SymbolLine& line) { return line.elf ? line.elf->elf_size : line.size; }

// NAME (or the symbol's), cut at "@" without versions, demangled with -C,
// with "@VERSION" or "@@VERSION" of an ELF symbol, printed through FORM.
void print_symname(const char* form, const SymbolLine* line, const char* name, xof* abfd) {
  // The archive index passes an explicit name with a null line, so such names never get a version
  // suffix.
  if (!name) name = line->info.name;
  std::string text = name ? name : "";
  // Without symbol versions, an ELF name is cut at its first "@": "foo@@V2" prints as "foo".
  if (!options.with_symbol_versions && xof_get_flavour(abfd) == XOF_FLAVOUR_ELF) {
    size_t at = text.find('@');
    if (at != std::string::npos) text.resize(at);
  }
  // Demangling runs after the cut, so the demangler sees a plain name. The returned buffer is
  // copied and then freed.
  if (options.demangle && !text.empty()) {
    if (char* demangled = demangle_name(abfd, text.c_str(), options.demangle_flags)) {
      text = demangled;
      free(demangled);
    }
  }
  // The version is added only when it is non-empty. A hidden version, or a symbol in the undefined
  // section, gets "@"; other symbols get "@@". For example, a defined, visible "foo" with version
  // "V1" prints as "foo@@V1".
  if (line && line->elf && options.with_symbol_versions && line->elf->version && line->elf->version[0]) {
    bool plain_at = line->elf->version_hidden || xof_is_und_section(line->elf->section);
    text += plain_at ? "@" : "@@";
    text += line->elf->version;
  }
  // The whole decorated name goes through form, so SysV's "%-20s|" pads the name together with its
  // version.
  printf(form, text.c_str());
}

// Takes the low four bits of the ELF symbol info, so type is 0 to 15. Types 0 to 6 are named, 10
// to 12 and 13 to 15 are OS and processor specific, and 7 to 9 are unknown. The static buffer is
// overwritten on the next call.
const char* elf_symbol_type(unsigned type) {
  static char buffer[32];
  static constexpr const char* kNames[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
  if (type < std::size(kNames)) return kNames[type];
  if (type >= 10 && type <= 12) snprintf(buffer, sizeof buffer, _("<OS specific>: %d"), type);
  else if (type >= 13 && type <= 15) snprintf(buffer, sizeof buffer, _("<processor specific>: %d"), type);
  else snprintf(buffer, sizeof buffer, _("<unknown>: %d"), type);
  return buffer;
}

// Prints the value, the optional size, the type letter, stab fields for type '-', and then the
// name.
void print_symbol_info_bsd(const SymbolLine& line, xof* abfd) {
  if (xof_is_undefined_symclass(line.info.type)) {
    print_blank_value();
  } else {
    // Size sorting shows sizes in the value column, unless -S shows both.
    if (options.sort == SortMode::size && !options.print_size) print_value(symbol_size(line));
    else print_value(line.info.value);
    // The size column appears only when it is non-zero, so symbols without a size print no second
    // number.
    if (options.print_size && symbol_size(line)) {
      printf(" ");
      print_value(symbol_size(line));
    }
  }
  printf(" %c", line.info.type);
  // Lines of type '-' carry stab fields: other, desc and the stab name, right-aligned in five
  // columns.
  if (line.info.type == '-') {
    printf(" ");
    printf(other_format, line.info.stab_other);
    printf(" ");
    printf(desc_format, line.info.stab_desc);
    printf(" %5s", line.info.stab_name);
  }
  print_symname(" %s", &line, nullptr, abfd);
}

// Prints pipe-separated columns in the order of print_sysv_header: name, value, class, type, size,
// line and section.
void print_symbol_info_sysv(const SymbolLine& line, xof* abfd) {
  print_symname("%-20s|", &line, nullptr, abfd);
  if (xof_is_undefined_symclass(line.info.type)) print_blank_value();
  else print_value(line.info.value);
  printf("|   %c  |", line.info.type);
  if (line.info.type == '-') {
    // Stab lines put the stab name in the type column and desc in the size column, and end without
    // a section.
    printf("%18s|  ", line.info.stab_name);
    printf(desc_format, line.info.stab_desc);
    printf("|     |");
    return;
  }
  // The type column is filled only for ELF symbols; other symbols leave it blank.
  if (line.elf) printf("%18s|", elf_symbol_type(line.elf->elf_info & 0xf));
  else printf("                  |");
  if (symbol_size(line)) print_value(symbol_size(line));
  else print_blank_value();
  if (line.elf) printf("|     |%s", line.elf->section->name);
  else printf("|     |");
}

// Prints the name, the type letter, and then the value and size. Undefined symbols stop after
// eight spaces, and a size of zero is omitted.
void print_symbol_info_posix(const SymbolLine& line, xof* abfd) {
  print_symname("%s ", &line, nullptr, abfd);
  printf("%c ", line.info.type);
  if (xof_is_undefined_symclass(line.info.type)) {
    printf("        ");
    return;
  }
  print_value(line.info.value);
  printf(" ");
  if (symbol_size(line)) print_value(symbol_size(line));
}

void print_symbol_info_just_symbols(const SymbolLine& line, xof* abfd) {
  print_symname("%s", &line, nullptr, abfd);
}

// Runs only with -A or -o. POSIX and just-symbols print "archive[member]: ", while BSD and SysV
// print "archive:member:".
void print_symbol_filename(xof* archive, xof* abfd) {
  if (!options.filename_per_symbol) return;
  if (options.format == OutputFormat::posix || options.format == OutputFormat::just_symbols) {
    if (archive) printf("%s[%s]: ", xof_get_filename(archive), xof_get_filename(abfd));
    else printf("%s: ", xof_get_filename(abfd));
  } else {
    if (archive) printf("%s:", xof_get_filename(archive));
    printf("%s:", xof_get_filename(abfd));
  }
}

// ---- -l ----

// The object's full symbol table and relocations, read once per object.
struct LineCache {
  // The object whose symbols are cached; load_line_symbols rereads the table whenever a different
  // object comes in.
  xof* abfd = nullptr;
  std::vector<xof_symbol*> symbols;
  bool have_relocs = false;
  // sections and relocs are parallel: relocs[s] holds the relocations of sections[s], sorted by
  // address.
  std::vector<xof_section*> sections;
  std::vector<std::vector<xof_reloc*>> relocs;
  // The arrays allocated for the relocations, which clear_relocs frees.
  std::vector<xof_reloc**> reloc_storage;
};

LineCache line_cache;

void clear_relocs() {
  for (xof_reloc** storage : line_cache.reloc_storage) free(storage);
  line_cache.reloc_storage.clear();
  line_cache.sections.clear();
  line_cache.relocs.clear();
  line_cache.have_relocs = false;
}

void load_line_symbols(xof* abfd) {
  // The relocations are cleared whenever the object changes. Because print_line_number loads the
  // symbols before the relocations, the cached relocations always belong to abfd.
  if (line_cache.abfd == abfd) return;
  forget_line_caches();
  long storage = xof_get_symtab_upper_bound(abfd);
  if (storage < 0) xof_fatal(xof_get_filename(abfd));
  // The bound is in bytes, so it is converted to a pointer count, with one slot to spare.
  line_cache.symbols.assign(storage / sizeof(xof_symbol*) + 1, nullptr);
  if (xof_canonicalize_symtab(abfd, line_cache.symbols.data()) < 0) xof_fatal(xof_get_filename(abfd));
  line_cache.abfd = abfd;
}

void load_relocs(xof* abfd) {
  if (line_cache.have_relocs) return;
  for (xof_section* section = xof_get_sections(abfd); section; section = section->next) {
    line_cache.sections.push_back(section);
    // Every section gets an entry, even one without relocations, so that the two vectors keep the
    // same indices.
    std::vector<xof_reloc*>& relocs = line_cache.relocs.emplace_back();
    if (!(section->flags & XOF_SEC_RELOC)) continue;
    long size = xof_get_reloc_upper_bound(abfd, section);
    if (size < 0) xof_fatal(xof_get_filename(abfd));
    // Allocates one pointer beyond the size bound.
    auto** storage = static_cast<xof_reloc**>(xmalloc(size + sizeof(xof_reloc*)));
    line_cache.reloc_storage.push_back(storage);
    long count = xof_canonicalize_reloc(abfd, section, storage, line_cache.symbols.data());
    if (count < 0) xof_fatal(xof_get_filename(abfd));
    relocs.assign(storage, storage + count);
    // The sort puts a section's lowest address first, so the first match print_line_number finds
    // is the earliest use. Stable sorting keeps library order for equal addresses.
    std::stable_sort(relocs.begin(), relocs.end(),
                     [](const xof_reloc* a, const xof_reloc* b) { return a->address < b->address; });
  }
  line_cache.have_relocs = true;
}

// Only the file name and line are used; the function name and discriminator are thrown away.
bool nearest_line(xof* abfd, xof_section* section, xof_vma offset, const char** filename, unsigned* line) {
  const char* function = nullptr;
  unsigned discriminator = 0;
  return xof_find_nearest_line_discriminator(abfd, section, line_cache.symbols.data(), offset, filename, &function,
                                             line, &discriminator);
}

// Appends a tab and "file:line" only when a file name and a non-zero line are both found;
// otherwise nothing is added.
void print_line_number(xof* abfd, xof_symbol* symbol) {
  load_line_symbols(abfd);
  const char* filename = nullptr;
  unsigned line = 0;
  if (xof_is_und_section(symbol->section)) {
    // Where an undefined symbol is used: the first relocation naming it.
    load_relocs(abfd);
    for (size_t s = 0; s < line_cache.sections.size(); ++s) {
      for (const xof_reloc* reloc : line_cache.relocs[s]) {
        const xof_symbol* target = reloc->sym_ptr_ptr ? *reloc->sym_ptr_ptr : nullptr;
        // A relocation matches only when its target has the same section, the same value and the
        // same name as the symbol.
        if (!target || target->section != symbol->section || target->value != symbol->value ||
            !target->name || !symbol->name || strcmp(target->name, symbol->name) != 0)
          continue;
        if (nearest_line(abfd, line_cache.sections[s], reloc->address, &filename, &line) && filename && line)
          printf("\t%s:%u", filename, line);
        // The first match ends the search, even when no line is found for it.
        return;
      }
    }
    return;
  }
  // Symbols whose section belongs to another object get no line number.
  if (symbol->section->owner != abfd) return;
  // xof_find_line is tried first; the nearest line at the symbol's value is the fallback.
  bool found = xof_find_line(abfd, line_cache.symbols.data(), symbol, &filename, &line) ||
               nearest_line(abfd, symbol->section, symbol->value, &filename, &line);
  if (found && filename && line) printf("\t%s:%u", filename, line);
}

void print_symbol(xof* abfd, xof* archive, const ListedSymbol& listed) {
  print_symbol_filename(archive, abfd);
  // Value-initialized, so elf starts null and size starts at 0.
  SymbolLine line{};
  xof_get_symbol_info(abfd, listed.symbol, &line.info);
  line.size = listed.size;
  if (xof_get_flavour(abfd) == XOF_FLAVOUR_ELF && !(listed.symbol->flags & XOF_SYM_SYNTHETIC))
    line.elf = listed.symbol;
  // With --ifunc-chars=Gl, a global indirect function prints as 'G' and a local one as 'l'. With
  // "G" alone, local ones keep 'i'.
  if (line.info.type == 'i' && (listed.symbol->flags & XOF_SYM_GNU_INDIRECT_FUNCTION) && options.ifunc_chars &&
      options.ifunc_chars[0]) {
    if (listed.symbol->flags & XOF_SYM_GLOBAL) line.info.type = options.ifunc_chars[0];
    else if (options.ifunc_chars[1]) line.info.type = options.ifunc_chars[1];
  }
  switch (options.format) {
    case OutputFormat::bsd: print_symbol_info_bsd(line, abfd); break;
    case OutputFormat::sysv: print_symbol_info_sysv(line, abfd); break;
    case OutputFormat::posix: print_symbol_info_posix(line, abfd); break;
    case OutputFormat::just_symbols: print_symbol_info_just_symbols(line, abfd); break;
  }
  // The line number comes after the format's columns and before the newline.
  if (options.line_numbers) print_line_number(abfd, listed.symbol);
  putchar('\n');
}

// The heading's spacing follows the value width, 16 or 8 columns.
void print_sysv_header() {
  if (print_width == 64)
    printf(_("Name                  Value           Class        Type         Size             Line  Section\n\n"));
  else
    printf(_("Name                  Value   Class        Type         Size     Line  Section\n\n"));
}

}  // namespace

// Must run between objects. Resetting abfd also stops a new object that happens to reuse the same
// address from being taken for the cached one.
void forget_line_caches() {
  clear_relocs();
  line_cache.symbols.clear();
  line_cache.abfd = nullptr;
}

// BSD and POSIX print a heading only for several files without per-symbol names. SysV always
// prints its heading and column line.
void print_object_filename(const char* filename) {
  switch (options.format) {
    case OutputFormat::bsd:
      if (options.filename_per_file && !options.filename_per_symbol) printf("\n%s:\n", filename);
      break;
    case OutputFormat::sysv:
      if (options.undefined_only) printf(_("\n\nUndefined symbols from %s:\n\n"), filename);
      else printf(_("\n\nSymbols from %s:\n\n"), filename);
      print_sysv_header();
      break;
    case OutputFormat::posix:
    case OutputFormat::just_symbols:
      if (options.filename_per_file && !options.filename_per_symbol) printf("%s:\n", filename);
      break;
  }
}

void print_archive_filename(const char* filename) {
  // Only BSD names the archive itself; the other formats name it in each member's heading.
  if (options.format == OutputFormat::bsd && options.filename_per_file) printf("\n%s:\n", filename);
}

void print_archive_member(const char* archive, const char* member) {
  switch (options.format) {
    case OutputFormat::bsd:
      // With per-symbol names, each line already shows the member, so the heading is left out.
      if (!options.filename_per_symbol) printf("\n%s:\n", member);
      break;
    case OutputFormat::sysv:
      if (options.undefined_only) printf(_("\n\nUndefined symbols from %s[%s]:\n\n"), archive, member);
      else printf(_("\n\nSymbols from %s[%s]:\n\n"), archive, member);
      print_sysv_header();
      break;
    case OutputFormat::posix:
    case OutputFormat::just_symbols:
      if (!options.filename_per_symbol) printf("%s[%s]:\n", archive, member);
      break;
  }
}

void print_archive_index(xof* archive) {
  bool printed = false;
  xof_carsym* entry = nullptr;
  for (long index = xof_get_next_mapent(archive, XOF_NO_MORE_SYMBOLS, &entry); index != XOF_NO_MORE_SYMBOLS;
       index = xof_get_next_mapent(archive, index, &entry)) {
    // The heading appears once, and only when the index has at least one entry.
    if (!printed) {
      printf(_("\nArchive index:\n"));
      printed = true;
    }
    xof* member = xof_get_elt_at_index(archive, index);
    // Failing to open a member is fatal, even for an entry without a name.
    if (!member) xof_fatal("xof_get_elt_at_index");
    if (entry->name) {
      // Passes no SymbolLine, so no version is added, and passes the archive for the ELF flavour
      // check.
      print_symname("%s", nullptr, entry->name, archive);
      printf(" in %s\n", xof_get_filename(member));
    }
  }
}

void print_symbols(xof* abfd, xof* archive, const std::vector<ListedSymbol>& symbols) {
  for (const ListedSymbol& listed : symbols) print_symbol(abfd, archive, listed);
}
