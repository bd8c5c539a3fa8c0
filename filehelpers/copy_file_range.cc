// A copy_file_range for programs that must not use the system call: it
// always reports that the call is missing, so callers fall back to plain
// reads and writes.
#include <cerrno>

#include "filehelpers.h"

ssize_t copy_file_range(int, off_t *, int, off_t *, size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}
