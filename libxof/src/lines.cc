// Source lines of code addresses, answered by the DWARF reader when it is
// linked in (XOF_HAVE_DWARF); without it every lookup finds nothing.
#include "internal.h"

#ifdef XOF_HAVE_DWARF
#include "handle_lines.h"
#endif

using namespace xof_internal;

namespace {

#ifdef XOF_HAVE_DWARF
// Answers source-line queries for recognised ELF objects and core files through a line reader made
// on first use. The reader is kept in abfd->lines with a deleter of its real type, so the handle
// can hold it as shared_ptr<void>. If the reader cannot be opened, lines stays empty and the next
// query tries again. Without XOF_HAVE_DWARF, the lookups clear their outputs and fail with
// XOF_ERR_NO_DEBUG_SECTION. xof_find_inliner_info never creates the reader, so it answers only
// after an earlier line lookup has.
xof_dwarf::HandleLines *lines_of(xof *abfd) {
  if (!abfd->lines) {
    std::unique_ptr<xof_dwarf::HandleLines> lines = xof_dwarf::HandleLines::open(abfd);
    if (!lines) return nullptr;
    abfd->lines = std::shared_ptr<void>(lines.release(),
                                        [](void *p) { delete static_cast<xof_dwarf::HandleLines *>(p); });
  }
  return static_cast<xof_dwarf::HandleLines *>(abfd->lines.get());
}
#endif

bool readable_object(const xof *abfd) {
  return abfd->elf && (abfd->format == XOF_FORMAT_OBJECT || abfd->format == XOF_FORMAT_CORE);
}

}  // namespace

extern "C" {

bool xof_find_nearest_line_discriminator(xof *abfd, xof_section *sec, xof_symbol **symbols, xof_vma offset,
                                         const char **filename, const char **functionname, unsigned int *line,
                                         unsigned int *discriminator) {
  *filename = *functionname = nullptr;
  *line = 0;
  if (discriminator) *discriminator = 0;
  // The section must belong to this very handle, not merely to an object of the same file.
  if (!readable_object(abfd) || sec->owner != abfd) return fail(XOF_ERR_INVALID_OPERATION);
#ifdef XOF_HAVE_DWARF
  // Absorbs the discriminator when the caller passes none, so the reader always has somewhere to
  // write it.
  unsigned int unused;
  if (xof_dwarf::HandleLines *lines = lines_of(abfd))
    return lines->nearest_line(sec, symbols, offset, filename, functionname, line,
                               discriminator ? discriminator : &unused);
#else
  (void)symbols;
  (void)offset;
#endif
  return fail(XOF_ERR_NO_DEBUG_SECTION);
}

bool xof_find_inliner_info(xof *abfd, const char **filename, const char **functionname, unsigned int *line) {
#ifdef XOF_HAVE_DWARF
  // Reads state left by the previous nearest-line lookup and never opens a reader itself.
  if (readable_object(abfd) && abfd->lines)
    return static_cast<xof_dwarf::HandleLines *>(abfd->lines.get())->inliner_info(filename, functionname, line);
#else
  (void)abfd;
  (void)filename;
  (void)functionname;
  (void)line;
#endif
  return false;
}

bool xof_find_line(xof *abfd, xof_symbol **, xof_symbol *sym, const char **filename, unsigned int *line) {
  *filename = nullptr;
  *line = 0;
  if (!readable_object(abfd)) return fail(XOF_ERR_INVALID_OPERATION);
#ifdef XOF_HAVE_DWARF
  if (xof_dwarf::HandleLines *lines = lines_of(abfd)) return lines->find_line(sym, filename, line);
#else
  (void)sym;
#endif
  return fail(XOF_ERR_NO_DEBUG_SECTION);
}

}  // extern "C"
