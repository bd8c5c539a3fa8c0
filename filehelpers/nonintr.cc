// Descriptor calls that carry on after a signal interrupted them.
#include <cerrno>
#include <unistd.h>

#include "filehelpers.h"

// Repeats close while it fails with EINTR, so the caller sees either 0 or -1 with another errno.
int nonintr_close(int fd) {
  int result;
  do result = close(fd);
  while (result < 0 && errno == EINTR);
  return result;
}

ssize_t nonintr_read(int fd, void *buf, size_t count) {
  ssize_t result;
  // A short read is returned as is; only EINTR restarts the call.
  do result = read(fd, buf, count);
  while (result < 0 && errno == EINTR);
  return result;
}

ssize_t nonintr_write(int fd, const void *buf, size_t count) {
  ssize_t result;
  do result = write(fd, buf, count);
  while (result < 0 && errno == EINTR);
  return result;
}
