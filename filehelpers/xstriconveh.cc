// Conversions that end the program when memory is exhausted.
#include <cerrno>

#include "filehelpers.h"

// Returns the conversion's result unchanged. Only a negative result with errno set to ENOMEM ends
// the program through xalloc_die, so failures such as invalid input still reach the caller. The
// other three wrappers follow the same rule.
int xmem_cd_iconveh(const char *src, size_t srclen, const iconveh_t *cd,
                    enum iconv_ilseq_handler handler, size_t *offsets,
                    char **resultp, size_t *lengthp) {
  int result =
      mem_cd_iconveh(src, srclen, cd, handler, offsets, resultp, lengthp);
  if (result < 0 && errno == ENOMEM) xalloc_die();
  return result;
}

// Here a null result is the failure. The program ends only when errno is ENOMEM; any other null
// result is returned to the caller.
char *xstr_cd_iconveh(const char *src, const iconveh_t *cd,
                      enum iconv_ilseq_handler handler) {
  char *result = str_cd_iconveh(src, cd, handler);
  if (result == nullptr && errno == ENOMEM) xalloc_die();
  return result;
}

int xmem_iconveh(const char *src, size_t srclen, const char *from_codeset,
                 const char *to_codeset, enum iconv_ilseq_handler handler,
                 size_t *offsets, char **resultp, size_t *lengthp) {
  int result = mem_iconveh(src, srclen, from_codeset, to_codeset, handler,
                           offsets, resultp, lengthp);
  if (result < 0 && errno == ENOMEM) xalloc_die();
  return result;
}

char *xstr_iconveh(const char *src, const char *from_codeset,
                   const char *to_codeset, enum iconv_ilseq_handler handler) {
  char *result = str_iconveh(src, from_codeset, to_codeset, handler);
  if (result == nullptr && errno == ENOMEM) xalloc_die();
  return result;
}
