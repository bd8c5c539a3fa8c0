// The "binary" target: any file, read whole, as an object with one data
// section and three symbols marking its start, end and size.
#include <cctype>
#include <string>

#include "internal.h"

namespace xof_internal {

namespace {

constexpr uint32_t kDataFlags = XOF_SEC_ALLOC | XOF_SEC_LOAD | XOF_SEC_DATA | XOF_SEC_HAS_CONTENTS;

// "_binary_FILE_SUFFIX" with every character but ASCII letters and digits
// turned into '_', so that the name can be written in C.
std::string mangle_name(const std::string &filename, const char *suffix) {
  std::string name = "_binary_" + filename + "_" + suffix;
  for (char &c : name)
    if (!isascii(static_cast<unsigned char>(c)) || !isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace

// Only ever by request: every file would otherwise be a raw binary.
bool binary_object_p(xof *abfd, xof_format kind) {
  if (kind != XOF_FORMAT_OBJECT || abfd->target_defaulted || abfd->target_search)
    return fail(XOF_ERR_WRONG_FORMAT);
  xof_section *sec = new_section(abfd, ".data", true);
  sec->flags = kDataFlags;
  sec->vma = sec->lma = 0;
  sec->size = abfd->bytes.size;
  sec->filepos = 0;
  abfd->flags |= XOF_HAS_SYMS;
  abfd->format = kind;
  return true;
}

long binary_get_symtab_upper_bound(xof *) { return 4 * sizeof(xof_symbol *); }

long binary_canonicalize_symtab(xof *abfd, xof_symbol **location) {
  SymbolTable &table = abfd->symtab;
  if (!table.loaded) {
    xof_section *data = abfd->first_section;
    struct Mark {
      const char *suffix;
      xof_vma value;
      xof_section *section;
    };
    const Mark marks[] = {{"start", 0, data}, {"end", data->size, data}, {"size", data->size, xof_abs_section_ptr}};
    table.symbols.assign(3, xof_symbol{});
    for (size_t i = 0; i < 3; ++i) {
      table.names.push_back(mangle_name(abfd->filename, marks[i].suffix));
      xof_symbol &s = table.symbols[i];
      s.owner = abfd;
      s.name = table.names.back().c_str();
      s.value = marks[i].value;
      s.flags = XOF_SYM_GLOBAL;
      s.section = marks[i].section;
    }
    table.loaded = true;
  }
  for (size_t i = 0; i < 3; ++i) location[i] = &table.symbols[i];
  location[3] = nullptr;
  return 3;
}

}  // namespace xof_internal
