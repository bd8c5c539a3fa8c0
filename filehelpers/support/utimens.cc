// Setting file times with nanosecond precision.
#include <fcntl.h>
#include <sys/stat.h>

#include "filehelpers_support.h"

int fdutimens(int fd, const char *file, const struct timespec ts[2]) {
  // A descriptor other than -1 wins; otherwise FILE is set by name, following a symbolic link
  // (flags 0).
  if (fd != -1) return futimens(fd, ts);
  return utimensat(AT_FDCWD, file, ts, 0);
}

int utimens(const char *file, const struct timespec ts[2]) {
  return fdutimens(-1, file, ts);
}
