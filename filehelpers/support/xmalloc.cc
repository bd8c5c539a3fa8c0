// Checked allocation with a single out-of-memory exit.
#include <cstdio>
#include <cstdlib>

#include "filehelpers_support.h"

void *xmalloc(size_t size) {
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) xalloc_die();
  return block;
}

void xalloc_die(void) {
  std::fputs("memory exhausted\n", stderr);
  std::exit(EXIT_FAILURE);
}
