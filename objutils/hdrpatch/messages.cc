// Error and warning reports.
#include <cstdarg>
#include <cstdio>

#include "hdrpatch.h"

namespace hdrpatch {

namespace {

// Standard output is flushed first so earlier output comes out ahead of the message. No newline is
// added; callers put one in FMT.
void report(const char *kind, const char *fmt, va_list args) {
  fflush(stdout);
  fprintf(stderr, "hdrpatch: %s: ", kind);
  vfprintf(stderr, fmt, args);
}

}  // namespace

// error and warning differ only in the label they pass to report.
void error(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  report("Error", fmt, args);
  va_end(args);
}

void warning(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  report("Warning", fmt, args);
  va_end(args);
}

}  // namespace hdrpatch
