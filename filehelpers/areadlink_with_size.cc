// Reading a symbolic link whose size lstat reported, into new memory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "filehelpers.h"

namespace {

constexpr size_t kStackBufferSize = 128;
constexpr size_t kLargestHintedSize = 1025;

}  // namespace

char *areadlink_with_size(const char *filename, size_t size_hint) {
  char stack_buf[kStackBufferSize];
  // A hint of 0 uses the 128-byte stack buffer. Otherwise the size is hint + 1, capped at 1025.
  // The extra byte holds the NUL and lets a link of exactly hint bytes show as complete. For
  // example, hint 20 gives 21 bytes, and hint 5000 gives 1025.
  size_t buf_size = size_hint == 0                     ? sizeof stack_buf
                    : size_hint < kLargestHintedSize ? size_hint + 1
                                                       : kLargestHintedSize;
  char *buf = stack_buf;
  if (size_hint != 0) {
    buf = static_cast<char *>(std::malloc(buf_size));
    if (buf == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  for (;;) {
    ssize_t r = readlink(filename, buf, buf_size);
    // ERANGE falls through to the retry with more room. Any other error frees the heap buffer and
    // restores errno, which free may change.
    if (r < 0 && errno != ERANGE) {
      int saved = errno;
      if (buf != stack_buf) std::free(buf);
      errno = saved;
      return nullptr;
    }
    size_t link_size = static_cast<size_t>(r);
    // A result strictly smaller than the buffer means the text was not cut off.
    if (r >= 0 && link_size < buf_size) {
      buf[link_size] = '\0';
      // Text in the stack buffer would die on return, so it is copied to a heap block of exactly
      // the right size.
      if (buf == stack_buf) {
        char *exact = static_cast<char *>(std::malloc(link_size + 1));
        if (exact == nullptr) {
          errno = ENOMEM;
          return nullptr;
        }
        return static_cast<char *>(std::memcpy(exact, buf, link_size + 1));
      }
      // An oversized heap buffer is shrunk to fit. If realloc fails, the larger block is returned
      // instead.
      if (link_size + 1 < buf_size) {
        char *shrunk = static_cast<char *>(std::realloc(buf, link_size + 1));
        if (shrunk != nullptr) buf = shrunk;
      }
      return buf;
    }
    if (buf != stack_buf) std::free(buf);
    // Sizes double up to 0x3FFFFFFF (1025 gives 2050, then 4100). Past that, the size jumps once
    // to 0x7FFFFFFF, and beyond that the call fails with ENOMEM.
    if (buf_size <= 0x3FFFFFFF) {
      buf_size *= 2;
    } else if (buf_size <= 0x7FFFFFFE) {
      buf_size = 0x7FFFFFFF;
    } else {
      errno = ENOMEM;
      return nullptr;
    }
    buf = static_cast<char *>(std::malloc(buf_size));
    if (buf == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
  }
}
