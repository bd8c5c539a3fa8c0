// General-purpose routines: checked allocation, string copies, searches.
// Every allocation of the interpreter goes through the safesys wrappers,
// which end the program with "Out of memory!" unless ZS_nomemok is set.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "values/types.h"

extern bool ZS_nomemok;

void* Zest_safesysmalloc(size_t size);
void* Zest_safesysrealloc(void* ptr, size_t size);
void* Zest_safesyscalloc(size_t count, size_t size);
void Zest_safesysfree(void* ptr);
[[noreturn]] void Zest_croak_no_mem();
[[noreturn]] void Zest_croak_memory_wrap();

void* Zest_malloc(size_t size);
void* Zest_calloc(size_t count, size_t size);
void* Zest_realloc(void* ptr, size_t size);
void Zest_mfree(void* ptr);

// Typed helpers over the wrappers; `count * sizeof(T)` is checked for wrap.
template <typename T>
T* Zest_new_array(size_t count) {
  if (count > (size_t)-1 / sizeof(T)) Zest_croak_memory_wrap();
  return static_cast<T*>(Zest_safesysmalloc(count * sizeof(T)));
}
template <typename T>
T* Zest_new_zeroed(size_t count) {
  if (count > (size_t)-1 / sizeof(T)) Zest_croak_memory_wrap();
  return static_cast<T*>(Zest_safesyscalloc(count, sizeof(T)));
}
template <typename T>
T* Zest_renew_array(T* ptr, size_t count) {
  if (count > (size_t)-1 / sizeof(T)) Zest_croak_memory_wrap();
  return static_cast<T*>(Zest_safesysrealloc(ptr, count * sizeof(T)));
}

char* Zest_savepv(const char* s);
char* Zest_savepvn(const char* s, size_t len);
char* Zest_savesvpv(SV* sv);
char* Zest_savesharedpv(const char* s);
char* Zest_savesharedpvn(const char* s, size_t len);
char* Zest_savesharedsvpv(SV* sv);

char* Zest_instr(const char* big, const char* little);
char* Zest_ninstr(const char* big, const char* bigend, const char* little, const char* lend);
char* Zest_rninstr(const char* big, const char* bigend, const char* little, const char* lend);

int Zest_my_snprintf(char* buf, size_t len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int Zest_my_vsnprintf(char* buf, size_t len, const char* fmt, va_list args);
size_t Zest_my_strlcpy(char* dst, const char* src, size_t size);
size_t Zest_my_strlcat(char* dst, const char* src, size_t size);
