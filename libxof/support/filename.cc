// File-name helpers.  Names on this system are plain byte strings compared
// exactly; the helpers exist so that callers say what they compare.
#include <cstring>

#include "xof.h"

extern "C" {

const char *lbasename(const char *name) {
  const char *slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

int filename_cmp(const char *a, const char *b) { return strcmp(a, b); }

int filename_ncmp(const char *a, const char *b, size_t n) { return strncmp(a, b, n); }

}  // extern "C"
