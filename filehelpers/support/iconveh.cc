// Character-set conversion into newly allocated buffers.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filehelpers_support.h"

namespace {

// Grows *BUF (of *CAPACITY bytes) so that it has room for NEED more bytes
// after USED.  False with errno ENOMEM when it cannot.
bool reserve(char **buf, size_t *capacity, size_t used, size_t need) {
  if (*capacity - used >= need) return true;
  size_t wanted = *capacity;
  while (wanted - used < need) {
    if (wanted > SIZE_MAX / 2) {
      errno = ENOMEM;
      return false;
    }
    wanted *= 2;
  }
  char *grown = static_cast<char *>(std::realloc(*buf, wanted));
  if (grown == nullptr) {
    errno = ENOMEM;
    return false;
  }
  *buf = grown;
  *capacity = wanted;
  return true;
}

// Runs ICONV with INPUT (which may be NULL to flush the shift state) and
// appends its output to BUF. Returns iconv's result with errno.
size_t convert_into(iconv_t cd, char **input, size_t *input_left, char **buf,
                    size_t *capacity, size_t *used) {
  for (;;) {
    char *out = *buf + *used;
    size_t out_left = *capacity - *used;
    size_t r = iconv(cd, input, input_left, &out, &out_left);
    *used = static_cast<size_t>(out - *buf);
    if (r != static_cast<size_t>(-1) || errno != E2BIG) return r;
    if (!reserve(buf, capacity, *used, *capacity)) return r;
  }
}

}  // namespace

int iconveh_open(const char *to_codeset, const char *from_codeset,
                 iconveh_t *cdp) {
  iconv_t cd = iconv_open(to_codeset, from_codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  cdp->cd = cd;
  return 0;
}

int iconveh_close(const iconveh_t *cd) { return iconv_close(cd->cd); }

int mem_cd_iconveh(const char *src, size_t srclen, const iconveh_t *cd,
                   enum iconv_ilseq_handler handler, size_t *offsets,
                   char **resultp, size_t *lengthp) {
  if (offsets != nullptr) {
    errno = EINVAL;
    return -1;
  }
  size_t capacity = srclen + 16;
  size_t used = 0;
  char *buf = static_cast<char *>(std::malloc(capacity));
  if (buf == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  iconv(cd->cd, nullptr, nullptr, nullptr, nullptr);
  char *input = const_cast<char *>(src);
  size_t input_left = srclen;
  while (input_left > 0) {
    if (convert_into(cd->cd, &input, &input_left, &buf, &capacity, &used) !=
        static_cast<size_t>(-1))
      continue;
    if (errno == EILSEQ && handler == iconveh_question_mark) {
      // Skip the offending byte and put a converted '?' in its place.
      ++input;
      --input_left;
      char question[] = "?";
      char *q = question;
      size_t q_left = 1;
      if (convert_into(cd->cd, &q, &q_left, &buf, &capacity, &used) !=
          static_cast<size_t>(-1))
        continue;
    }
    int saved = errno;
    std::free(buf);
    errno = saved;
    return -1;
  }
  if (convert_into(cd->cd, nullptr, nullptr, &buf, &capacity, &used) ==
      static_cast<size_t>(-1)) {
    int saved = errno;
    std::free(buf);
    errno = saved;
    return -1;
  }
  *resultp = buf;
  *lengthp = used;
  return 0;
}

char *str_cd_iconveh(const char *src, const iconveh_t *cd,
                     enum iconv_ilseq_handler handler) {
  char *result = nullptr;
  size_t length = 0;
  if (mem_cd_iconveh(src, std::strlen(src) + 1, cd, handler, nullptr, &result,
                     &length) != 0)
    return nullptr;
  if (length == 0 || result[length - 1] != '\0') {
    // The target code set has no single-byte NUL: nothing to return as a
    // C string.
    std::free(result);
    errno = EILSEQ;
    return nullptr;
  }
  return result;
}

int mem_iconveh(const char *src, size_t srclen, const char *from_codeset,
                const char *to_codeset, enum iconv_ilseq_handler handler,
                size_t *offsets, char **resultp, size_t *lengthp) {
  iconveh_t cd;
  if (iconveh_open(to_codeset, from_codeset, &cd) != 0) return -1;
  int result =
      mem_cd_iconveh(src, srclen, &cd, handler, offsets, resultp, lengthp);
  int saved = errno;
  iconveh_close(&cd);
  errno = saved;
  return result;
}

char *str_iconveh(const char *src, const char *from_codeset,
                  const char *to_codeset, enum iconv_ilseq_handler handler) {
  iconveh_t cd;
  if (iconveh_open(to_codeset, from_codeset, &cd) != 0) return nullptr;
  char *result = str_cd_iconveh(src, &cd, handler);
  int saved = errno;
  iconveh_close(&cd);
  errno = saved;
  return result;
}
