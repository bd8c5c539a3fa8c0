// File access: whole reads and writes at an offset, and byte-order aware
// field access.
#include <unistd.h>

#include <cerrno>

#include "hdrpatch.h"

namespace hdrpatch {

// Loops on pread until all SIZE bytes arrive, retrying a call cut short by a signal (EINTR). A
// zero return (end of file) or an error stops it with false, so a file shorter than asked fails
// instead of leaving part of BUFFER unfilled.
bool read_exactly(int fd, void *buffer, size_t size, uint64_t offset) {
  auto *p = static_cast<unsigned char *>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool write_exactly(int fd, const void *buffer, size_t size, uint64_t offset) {
  auto *p = static_cast<const unsigned char *>(buffer);
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte pwrite sets no errno, so EIO is stored to give callers that print errno a
      // cause.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

uint16_t get16(const unsigned char *p, bool big) {
  // Bytes 0x12 0x34 give 0x1234 when BIG and 0x3412 otherwise.
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t get32(const unsigned char *p, bool big) {
  // Built from two 16-bit halves; in little-endian order the half at p+2 is the high one.
  return big ? static_cast<uint32_t>(get16(p, true)) << 16 | get16(p + 2, true)
             : static_cast<uint32_t>(get16(p + 2, false)) << 16 | get16(p, false);
}

uint64_t get64(const unsigned char *p, bool big) {
  return big ? static_cast<uint64_t>(get32(p, true)) << 32 | get32(p + 4, true)
             : static_cast<uint64_t>(get32(p + 4, false)) << 32 | get32(p, false);
}

void put16(unsigned char *p, uint16_t v, bool big) {
  // For 0x1234, BIG writes 12 34 and little-endian writes 34 12, so get16 reads back the same
  // value.
  p[big ? 0 : 1] = static_cast<unsigned char>(v >> 8);
  p[big ? 1 : 0] = static_cast<unsigned char>(v);
}

void put32(unsigned char *p, uint32_t v, bool big) {
  // The high half goes to p in big-endian order and to p+2 in little-endian, matching get32.
  put16(p + (big ? 0 : 2), static_cast<uint16_t>(v >> 16), big);
  put16(p + (big ? 2 : 0), static_cast<uint16_t>(v), big);
}

}  // namespace hdrpatch
