/*
 * Provides the allocation and string helpers used by the driver. The safesys allocators croak on
 * failure unless ZS_nomemok is set, while the bare Zest_malloc family returns whatever the C
 * library gives. The save functions copy strings into new NUL-terminated malloc buffers, which
 * Zest_safesysfree releases with free. The search helpers find substrings within explicit bounds.
 * The printf and strl helpers either fail on truncation or report the full length needed.
 */
#include "driver/util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "driver/lifecycle.h"
#include "runtime/errors.h"
#include "values/sv.h"

bool ZS_nomemok = false;

void* Zest_safesysmalloc(size_t size) {
  // A zero size still allocates one byte, so a successful call never returns null.
  void* p = malloc(size ? size : 1);
  if (!p && !ZS_nomemok) Zest_croak_no_mem();
  return p;
}

void* Zest_safesysrealloc(void* ptr, size_t size) {
  // Size zero frees the block and returns null instead of passing 0 to realloc.
  if (size == 0) {
    free(ptr);
    return nullptr;
  }
  void* p = realloc(ptr, size);
  if (!p && !ZS_nomemok) Zest_croak_no_mem();
  return p;
}

void* Zest_safesyscalloc(size_t count, size_t size) {
  // A zero count or size becomes a single one-byte element.
  if (count == 0 || size == 0) count = size = 1;
  void* p = calloc(count, size);
  if (!p && !ZS_nomemok) Zest_croak_no_mem();
  return p;
}

void Zest_safesysfree(void* ptr) { free(ptr); }

void* Zest_malloc(size_t size) { return malloc(size); }
void* Zest_calloc(size_t count, size_t size) { return calloc(count, size); }
void* Zest_realloc(void* ptr, size_t size) { return realloc(ptr, size); }
void Zest_mfree(void* ptr) { free(ptr); }

// Writes the message to the descriptor from Zest_stderr_fd, or sets EBADF when there is none, then
// exits with status 1.
void Zest_croak_no_mem() {
  // Never allocates: the message is written straight to the descriptor.
  static const char msg[] = "Out of memory!\n";
  int fd = Zest_stderr_fd();
  if (fd >= 0) {
    ssize_t ignored = write(fd, msg, sizeof msg - 1);
    (void)ignored;
  } else {
    errno = EBADF;
  }
  Zest_my_exit(1);
}

void Zest_croak_memory_wrap() { Zest_croak("%s", "panic: memory wrap"); }

char* Zest_savepv(const char* s) {
  if (!s) return nullptr;
  return Zest_savepvn(s, strlen(s));
}

char* Zest_savepvn(const char* s, size_t len) {
  // A length of SIZE_MAX would wrap len + 1 to 0, so it is refused.
  if (len == (size_t)-1) Zest_croak_memory_wrap();
  char* p = static_cast<char*>(Zest_safesysmalloc(len + 1));
  // A null source yields len zero bytes.
  if (s)
    memcpy(p, s, len);
  else
    memset(p, 0, len);
  p[len] = '\0';
  return p;
}

char* Zest_savesvpv(SV* sv) {
  STRLEN len;
  const char* pv = SvPV(sv, &len);
  return Zest_savepvn(pv, len);
}

char* Zest_savesharedpvn(const char* s, size_t len) {
  if (len == (size_t)-1) Zest_croak_memory_wrap();
  // Calls malloc directly, so ZS_nomemok does not apply and a failure always ends in the
  // out-of-memory exit.
  char* p = static_cast<char*>(malloc(len + 1));
  if (!p) Zest_croak_no_mem();
  if (s)
    memcpy(p, s, len);
  else
    memset(p, 0, len);
  p[len] = '\0';
  return p;
}

char* Zest_savesharedpv(const char* s) { return s ? Zest_savesharedpvn(s, strlen(s)) : nullptr; }

char* Zest_savesharedsvpv(SV* sv) {
  STRLEN len;
  const char* pv = SvPV(sv, &len);
  return Zest_savesharedpvn(pv, len);
}

char* Zest_instr(const char* big, const char* little) { return const_cast<char*>(strstr(big, little)); }

char* Zest_ninstr(const char* big, const char* bigend, const char* little, const char* lend) {
  size_t llen = lend - little;
  // An empty needle matches at big. In Zest_rninstr it matches at bigend.
  if (llen == 0) return const_cast<char*>(big);
  if ((size_t)(bigend - big) < llen) return nullptr;
  const char* p = static_cast<const char*>(memmem(big, bigend - big, little, llen));
  return const_cast<char*>(p);
}

char* Zest_rninstr(const char* big, const char* bigend, const char* little, const char* lend) {
  size_t llen = lend - little;
  if (llen == 0) return const_cast<char*>(bigend);
  if ((size_t)(bigend - big) < llen) return nullptr;
  // Scans backward from the last possible start, so the rightmost match is found. For example,
  // "ab" in "abab" is found at offset 2.
  for (const char* p = bigend - llen;; --p) {
    if (memcmp(p, little, llen) == 0) return const_cast<char*>(p);
    if (p == big) return nullptr;
  }
}

int Zest_my_vsnprintf(char* buf, size_t len, const char* fmt, va_list args) {
  int n = vsnprintf(buf, len, fmt, args);
  // A negative result or a truncated output is fatal rather than quietly cut short.
  if (n < 0 || (len > 0 && (size_t)n >= len)) Zest_croak("%s", "panic: my_vsnprintf buffer overflow");
  return n;
}

int Zest_my_snprintf(char* buf, size_t len, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buf, len, fmt, args);
  va_end(args);
  if (n < 0 || (len > 0 && (size_t)n >= len)) Zest_croak("%s", "panic: my_snprintf buffer overflow");
  return n;
}

size_t Zest_my_strlcpy(char* dst, const char* src, size_t size) {
  // Returns strlen(src), as strlcpy does, so a result of size or more means the copy was
  // truncated. A size of 0 writes nothing.
  size_t length = strlen(src);
  if (size > 0) {
    size_t copy = length >= size ? size - 1 : length;
    memcpy(dst, src, copy);
    dst[copy] = '\0';
  }
  return length;
}

size_t Zest_my_strlcat(char* dst, const char* src, size_t size) {
  // strnlen keeps the search for dst's end within size. If dst has no NUL there, nothing is
  // appended and size + strlen(src) is returned.
  size_t used = strnlen(dst, size);
  size_t length = strlen(src);
  if (used < size) {
    size_t room = size - used - 1;
    size_t copy = length > room ? room : length;
    memcpy(dst + used, src, copy);
    dst[used + copy] = '\0';
  }
  return used + length;
}
