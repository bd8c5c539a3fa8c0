// Any byte string: the demangler must answer (a name or null) without
// crashing, hanging or reading out of bounds, with every option mix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xof/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int options = XOF_DMGL_PARAMS | XOF_DMGL_ANSI;
  if (data[0] & 1) options |= XOF_DMGL_TYPES;
  if (data[0] & 2) options |= XOF_DMGL_NO_RECURSE_LIMIT;
  if (data[0] & 4) options &= ~XOF_DMGL_PARAMS;
  if (data[0] & 8) options |= XOF_DMGL_RET_DROP;
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  free(cplus_demangle(name.c_str(), options));
  return 0;
}
