// Symbol tables, the one-letter classes and relocations.
#include <cctype>
#include <cstring>

#include "internal.h"

using namespace xof_internal;

namespace {

// Guards the calls that go straight to the ELF reader (dynamic symbols, synthetic symbols,
// relocations): they need an ELF view plus an object or core format.
bool is_elf_object(const xof *abfd) {
  return abfd->elf && (abfd->format == XOF_FORMAT_OBJECT || abfd->format == XOF_FORMAT_CORE);
}

// A recognised object or core file whose target reads symbol tables.
bool has_symbol_table(const xof *abfd) {
  return (abfd->format == XOF_FORMAT_OBJECT || abfd->format == XOF_FORMAT_CORE) && abfd->target &&
         abfd->target->canonicalize_symtab;
}

// The lower-case class of a defined symbol's section.
char section_class(const xof_section *sec) {
  // Order decides overlaps: a section flagged both code and data is 't', read-only data wins over
  // small data, and a section without contents is 's' or 'b' whatever its debugging flag.
  uint32_t f = sec->flags;
  if (f & XOF_SEC_CODE) return 't';
  if (f & XOF_SEC_DATA) {
    if (f & XOF_SEC_READONLY) return 'r';
    if (f & XOF_SEC_SMALL_DATA) return 'g';
    return 'd';
  }
  if (!(f & XOF_SEC_HAS_CONTENTS)) return (f & XOF_SEC_SMALL_DATA) ? 's' : 'b';
  // Returned upper-case already, so the later upper-casing of globals leaves it as 'N'.
  if (f & XOF_SEC_DEBUGGING) return 'N';
  if ((f & XOF_SEC_HAS_CONTENTS) && (f & XOF_SEC_READONLY)) return 'n';
  return '?';
}

}  // namespace

extern "C" {

long xof_get_symtab_upper_bound(xof *abfd) {
  if (!has_symbol_table(abfd)) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return abfd->target->get_symtab_upper_bound(abfd);
}

long xof_canonicalize_symtab(xof *abfd, xof_symbol **location) {
  if (!has_symbol_table(abfd)) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return abfd->target->canonicalize_symtab(abfd, location);
}

long xof_get_dynamic_symtab_upper_bound(xof *abfd) {
  if (!is_elf_object(abfd)) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return elf_symtab_upper_bound(abfd, true);
}

long xof_canonicalize_dynamic_symtab(xof *abfd, xof_symbol **location) {
  if (!is_elf_object(abfd)) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return elf_canonicalize(abfd, true, location);
}

xof_symbol *xof_make_empty_symbol(xof *abfd) {
  // The symbol is owned by abfd's extra_symbols list; each symbol lives in its own allocation, so
  // the returned pointer stays valid as the list grows, for as long as the list keeps it.
  auto sym = std::make_unique<xof_symbol>();
  *sym = xof_symbol{};
  sym->owner = abfd;
  abfd->extra_symbols.push_back(std::move(sym));
  return abfd->extra_symbols.back().get();
}

// Tests run in priority order: common, undefined, indirect, ifunc, weak, unique, then the section
// letter. For example, a global symbol in a read-only data section gets 'r' from section_class and
// becomes 'R'; a weak undefined object is 'v'.
char xof_decode_symclass(const xof_symbol *sym) {
  const xof_section *sec = sym->section;
  if (!sec) return '?';
  if (xof_is_com_section(sec)) return 'C';
  if (xof_is_und_section(sec)) {
    if (sym->flags & XOF_SYM_WEAK) return (sym->flags & XOF_SYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (sec == xof_ind_section_ptr) return 'I';
  if (sym->flags & XOF_SYM_GNU_INDIRECT_FUNCTION) return 'i';
  if (sym->flags & XOF_SYM_WEAK) return (sym->flags & XOF_SYM_OBJECT) ? 'V' : 'W';
  if (sym->flags & XOF_SYM_GNU_UNIQUE) return 'u';
  // A defined symbol flagged neither global nor local gets no letter.
  if (!(sym->flags & (XOF_SYM_GLOBAL | XOF_SYM_LOCAL))) return '?';
  char c = xof_is_abs_section(sec) ? 'a' : section_class(sec);
  if (sym->flags & XOF_SYM_GLOBAL) c = static_cast<char>(toupper(c));
  return c;
}

bool xof_is_undefined_symclass(char symclass) {
  return symclass == 'U' || symclass == 'w' || symclass == 'v';
}

void xof_get_symbol_info(xof *, const xof_symbol *sym, xof_symbol_info *info) {
  *info = xof_symbol_info{};
  info->type = xof_decode_symclass(sym);
  info->name = sym->name;
  // Defined symbols report an address, their value plus the section vma; common symbols keep their
  // raw value, set afterwards so it overrides the sum.
  info->value = xof_is_undefined_symclass(info->type) ? 0 : sym->value + (sym->section ? sym->section->vma : 0);
  if (xof_is_com_section(sym->section)) info->value = sym->value;
}

bool xof_is_target_special_symbol(xof *, const xof_symbol *) { return false; }

long xof_get_synthetic_symtab(xof *abfd, long, xof_symbol **, long dynsymcount, xof_symbol **dynsyms,
                              xof_symbol **ret) {
  *ret = nullptr;
  if (!is_elf_object(abfd)) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return elf_plt_symbols(abfd, dynsymcount, dynsyms, ret);
}

long xof_get_reloc_upper_bound(xof *abfd, xof_section *sec) {
  if (!is_elf_object(abfd)) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return elf_reloc_upper_bound(abfd, sec);
}

long xof_canonicalize_reloc(xof *abfd, xof_section *sec, xof_reloc **relptr, xof_symbol **symbols) {
  if (!is_elf_object(abfd)) return fail(XOF_ERR_INVALID_OPERATION, -1L);
  return elf_canonicalize_relocs(abfd, sec, relptr, symbols);
}

}  // extern "C"
