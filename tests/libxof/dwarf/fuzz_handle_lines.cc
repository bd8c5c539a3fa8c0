// Feeds arbitrary bytes to libxof as an object file and asks it for lines:
// the handle side of the DWARF reader (section placement, relocation of
// the debugging sections, the symbol fallback) on damaged objects.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "handle_lines.h"

namespace {

// libxof opens files by name: each input goes through one scratch file.
char path[] = "/tmp/dwarf_handle_fuzz_XXXXXX";
int fd = -1;

void remove_scratch_file() { unlink(path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fd < 0) {
    xof_init();
    fd = mkstemp(path);
    if (fd < 0) abort();
    atexit(remove_scratch_file);
  }
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
  xof* abfd = xof_openr(path, "plugin");
  if (!abfd) return 0;
  if (xof_check_format(abfd, XOF_FORMAT_OBJECT)) {
    std::vector<xof_symbol*> symbols;
    long storage = xof_get_symtab_upper_bound(abfd);
    if (storage > 0) {
      symbols.assign(storage / sizeof(xof_symbol*) + 1, nullptr);
      if (xof_canonicalize_symtab(abfd, symbols.data()) < 0) symbols.clear();
    }
    auto lines = xof_dwarf::HandleLines::open(abfd);
    const char *file, *function;
    unsigned line, discriminator;
    for (xof_section* section = xof_get_sections(abfd); section; section = section->next) {
      for (xof_vma offset : {xof_vma(0), section->size / 2}) {
        if (lines->nearest_line(section, symbols.empty() ? nullptr : symbols.data(), offset, &file, &function, &line,
                                &discriminator))
          while (lines->inliner_info(&file, &function, &line)) {
          }
      }
    }
    for (xof_symbol* symbol : symbols)
      if (symbol) lines->find_line(symbol, &file, &line);
  }
  xof_close(abfd);
  return 0;
}
