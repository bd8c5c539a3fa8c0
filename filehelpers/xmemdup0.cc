// Duplicating a memory block with a terminating NUL.
#include <cstdint>
#include <cstring>

#include "filehelpers.h"

void *xmemdup0(const void *p, size_t n) {
  // n + 1 must not wrap around to a tiny block.
  if (n == SIZE_MAX) xalloc_die();
  char *copy = static_cast<char *>(xmalloc(n + 1));
  if (n != 0) std::memcpy(copy, p, n);
  copy[n] = '\0';
  return copy;
}
