// Sections: the shared pseudo-sections, lookup, contents and output
// sections.
#include <cstring>

#include "internal.h"

namespace {

// Zero-initialises every other field, so the section symbols have value 0 and no owner; this is
// used only for the four static symbols below.
xof_symbol make_section_symbol(const char *name, xof_section *sec) {
  xof_symbol sym{};
  sym.name = name;
  sym.flags = XOF_SYM_SECTION_SYM;
  sym.section = sec;
  return sym;
}

// The pseudo-sections are single statics shared by every open file, and the xof_is_*_section tests
// tell them apart by address alone.
xof_section abs_section{};
xof_section und_section{};
xof_section com_section{};
xof_section ind_section{};
xof_symbol abs_symbol = make_section_symbol("*ABS*", &abs_section);
xof_symbol und_symbol = make_section_symbol("*UND*", &und_section);
xof_symbol com_symbol = make_section_symbol("*COM*", &com_section);
xof_symbol ind_symbol = make_section_symbol("*IND*", &ind_section);

// Fills the name, flags and symbol and returns the address, so each exported constant pointer
// below is set in one expression; this runs at static initialisation after the sections above,
// which are defined earlier in the same file.
xof_section *init_pseudo(xof_section &sec, const char *name, uint32_t flags, xof_symbol *sym) {
  sec.name = name;
  sec.flags = flags;
  sec.symbol = sym;
  return &sec;
}

}  // namespace

using namespace xof_internal;

extern "C" {

xof_section *const xof_abs_section_ptr = init_pseudo(abs_section, "*ABS*", 0, &abs_symbol);
xof_section *const xof_und_section_ptr = init_pseudo(und_section, "*UND*", 0, &und_symbol);
xof_section *const xof_com_section_ptr = init_pseudo(com_section, "*COM*", XOF_SEC_IS_COMMON, &com_symbol);
xof_section *const xof_ind_section_ptr = init_pseudo(ind_section, "*IND*", 0, &ind_symbol);

bool xof_is_abs_section(const xof_section *sec) { return sec == xof_abs_section_ptr; }
bool xof_is_und_section(const xof_section *sec) { return sec == xof_und_section_ptr; }
// Also true for any other section carrying XOF_SEC_IS_COMMON; a null section yields false.
bool xof_is_com_section(const xof_section *sec) {
  return sec == xof_com_section_ptr || (sec && (sec->flags & XOF_SEC_IS_COMMON));
}

unsigned int xof_count_sections(const xof *abfd) { return abfd->section_count; }
xof_section *xof_get_sections(const xof *abfd) { return abfd->first_section; }

void xof_map_over_sections(xof *abfd, void (*func)(xof *, xof_section *, void *), void *data) {
  for (xof_section *sec = abfd->first_section; sec; sec = sec->next) func(abfd, sec, data);
}

xof_section *xof_get_section_by_name(xof *abfd, const char *name) {
  for (xof_section *sec = abfd->first_section; sec; sec = sec->next)
    if (strcmp(sec->name, name) == 0) return sec;
  return nullptr;
}

// Returns a pointer into the file's own bytes rather than a copy, valid as long as abfd keeps
// them; another file's section, or one without contents, fails with XOF_ERR_NO_CONTENTS.
const unsigned char *xof_section_data(xof *abfd, xof_section *sec) {
  if (sec->owner != abfd || !(sec->flags & XOF_SEC_HAS_CONTENTS))
    return fail(XOF_ERR_NO_CONTENTS, static_cast<const unsigned char *>(nullptr));
  if (!abfd->bytes.contains(sec->filepos, sec->size))
    return fail(XOF_ERR_FILE_TRUNCATED, static_cast<const unsigned char *>(nullptr));
  return abfd->bytes.data + sec->filepos;
}

bool xof_get_section_contents(xof *abfd, xof_section *sec, void *location, uint64_t offset, xof_size count) {
  if (sec->owner != abfd) return fail(XOF_ERR_INVALID_OPERATION);
  // Two comparisons keep offset plus count from wrapping: with size 16, offset 10 and count 8,
  // count exceeds the 6 bytes left and the call fails.
  if (offset > sec->size || count > sec->size - offset) return fail(XOF_ERR_BAD_VALUE);
  if (count == 0) return true;
  // Sections without file contents read as zeros instead of failing.
  if (!(sec->flags & XOF_SEC_HAS_CONTENTS)) {
    memset(location, 0, count);
    return true;
  }
  const unsigned char *data = xof_section_data(abfd, sec);
  if (!data) return false;
  memcpy(location, data + offset, count);
  return true;
}

xof_section *xof_make_section_with_flags(xof *abfd, const char *name, uint32_t flags) {
  // Names must be unique within a file; a duplicate fails with XOF_ERR_BAD_VALUE and creates
  // nothing.
  if (xof_get_section_by_name(abfd, name)) return fail(XOF_ERR_BAD_VALUE, static_cast<xof_section *>(nullptr));
  xof_section *sec = new_section(abfd, name, true);
  sec->flags = flags;
  return sec;
}

bool xof_set_section_size(xof *abfd, xof_section *sec, xof_size size) {
  if (sec->owner != abfd || abfd->direction != xof::Direction::write) return fail(XOF_ERR_INVALID_OPERATION);
  sec->size = size;
  return true;
}

bool xof_set_section_contents(xof *, xof_section *, const void *, uint64_t, xof_size) {
  // Object output comes with the linker's writers.
  return fail(XOF_ERR_INVALID_OPERATION);
}

}  // extern "C"
