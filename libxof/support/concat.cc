// String joining for the programs.
#include <cstdarg>
#include <cstring>

#include "xof.h"

// Joins FIRST and the strings after it, up to the null pointer that must end the list, into one
// new xmalloc'd string, measuring every length in one pass and copying in a second.
extern "C" char *concat(const char *first, ...) {
  size_t total = 0;
  va_list args;
  va_start(args, first);
  for (const char *s = first; s; s = va_arg(args, const char *)) total += strlen(s);
  va_end(args);

  char *result = static_cast<char *>(xmalloc(total + 1));
  char *end = result;
  va_start(args, first);
  for (const char *s = first; s; s = va_arg(args, const char *)) {
    size_t n = strlen(s);
    memcpy(end, s, n);
    end += n;
  }
  va_end(args);
  *end = '\0';
  return result;
}
