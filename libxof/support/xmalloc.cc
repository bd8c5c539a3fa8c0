// Allocation that cannot fail quietly, and the exit path the programs share.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xof.h"
#include "program_name.h"

namespace {

// Empty until xmalloc_set_program_name is called; an empty name makes xmalloc_failed print its
// message without a "name: " prefix.
const char *program_name = "";

constexpr int kMaxExitHandlers = 32;
// Room for 32 handlers from xatexit; xexit runs them in reverse order of registration.
void (*exit_handlers[kMaxExitHandlers])(void);
int exit_handler_count = 0;

}  // namespace

const char *xof_helpers::program_name() { return ::program_name; }

extern "C" {

// Null is stored as the empty string, so program_name can always be dereferenced.
void xmalloc_set_program_name(const char *name) { program_name = name ? name : ""; }

void xmalloc_failed(size_t size) {
  fflush(stdout);
  fprintf(stderr, "%s%sout of memory allocating %lu bytes\n", program_name,
          *program_name ? ": " : "", static_cast<unsigned long>(size));
  xexit(1);
}

void *xmalloc(size_t size) {
  // A zero-byte request asks malloc for one byte, so a successful call never returns null; on
  // failure xmalloc_failed reports and exits.
  void *p = malloc(size ? size : 1);
  if (!p) xmalloc_failed(size);
  return p;
}

void *xcalloc(size_t count, size_t size) {
  // If either count or size is zero, both become 1, giving a one-byte zeroed block.
  if (count == 0 || size == 0) count = size = 1;
  void *p = calloc(count, size);
  if (!p) xmalloc_failed(count * size);
  return p;
}

void *xrealloc(void *ptr, size_t size) {
  void *p = realloc(ptr, size ? size : 1);
  if (!p) xmalloc_failed(size);
  return p;
}

char *xstrdup(const char *text) {
  size_t n = strlen(text) + 1;
  return static_cast<char *>(memcpy(xmalloc(n), text, n));
}

char *xstrndup(const char *text, size_t n) {
  size_t len = strnlen(text, n);
  char *copy = static_cast<char *>(xmalloc(len + 1));
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

int xatexit(void (*func)(void)) {
  // A full table returns -1 and FUNC is not recorded.
  if (exit_handler_count == kMaxExitHandlers) return -1;
  exit_handlers[exit_handler_count++] = func;
  return 0;
}

void xexit(int status) {
  // Handlers run newest first, each once even if one of them exits again.
  while (exit_handler_count > 0) exit_handlers[--exit_handler_count]();
  exit(status);
}

}  // extern "C"
