// The "unix" layer: a file descriptor, no buffer.  Reads and writes that a
// signal interrupts are retried after the pending handlers have run.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "io/layers.h"
#include "runtime/context.h"
#include "runtime/errors.h"

namespace {

int unix_fd(ZestIO* f) { return ZestIOSelf<ZestIOUnix>(f)->fd; }

IV unix_pushed(ZestIO* f, const char* mode, SV* arg, const ZestIO_funcs* tab) {
  // The descriptor is -1 until unix_open or ZestIOUnix_setfd stores one.
  ZestIOSelf<ZestIOUnix>(f)->fd = -1;
  return ZestIOBase_pushed(f, mode, arg, tab);
}

ZestIO* unix_open(const ZestIO_funcs* tab, ZestIO_list_t* layers, IV n, const char* mode, int fd, int imode,
                  int perm, ZestIO* f, int narg, SV** args) {
  if (ZestIOValid(f) && ((*f)->flags & LF_OPEN)) Zest_ZestIO_close(f);
  // With a path, a mode starting with '#' means imode and perm already hold the open flags.
  // Otherwise the flags come from the mode text, with permission 0666.
  if (narg > 0) {
    if (*mode == '#') {
      ++mode;
    } else {
      imode = ZestIOUnix_oflags(mode);
      perm = 0666;
    }
    if (imode == -1) {
      errno = EINVAL;
      return nullptr;
    }
    STRLEN len;
    const char* path = SvPV(args[0], &len);
    const char* nul = static_cast<const char*>(memchr(path, '\0', len));
    // A NUL anywhere but the path's last byte fails with ENOENT, while a single trailing NUL
    // passes.
    if (nul && nul + 1 < path + len) {
      Zest_ck_warner(packWARN(WARN_SYSCALLS), "Invalid \\0 character in %s for %s: %s\\0%s", "pathname", "open",
                     path, nul + 1);
      errno = ENOENT;
      return nullptr;
    }
    fd = ::open(path, imode, perm);
  } else if (*mode == 'I' || *mode == '#') {
    ++mode;
  }
  if (fd < 0) return nullptr;
  // For a bare descriptor given without flags, the flags are derived from the mode text.
  if (imode == 0 && narg == 0) imode = ZestIOUnix_oflags(mode);
  if (!f) f = ZestIO_allocate();
  // A layer is pushed only when f has none, otherwise its top layer takes the descriptor. A
  // descriptor opened here from a path is closed if the push fails.
  if (!ZestIOValid(f) && !ZestIO_push(f, tab, mode, layers ? layers->array[n].arg : nullptr)) {
    if (narg > 0) ::close(fd);
    return nullptr;
  }
  ZestIOUnix_setfd(f, fd, imode);
  (*f)->flags |= LF_OPEN;
  return f;
}

IV unix_fileno(ZestIO* f) { return unix_fd(f); }

ZestIO* unix_dup(ZestIO* f, ZestIO* o, int reuse_fd) {
  int fd = unix_fd(o);
  // With reuse_fd, both handles share one descriptor. The count that ZestIOUnix_setfd takes keeps
  // it open until both are closed.
  int newfd = reuse_fd ? fd : dup(fd);
  if (newfd < 0) return nullptr;
  char mode[8];
  if (!ZestIO_push(f, &ZestIO_layer_unix, ZestIO_modestr(o, mode), nullptr)) {
    if (!reuse_fd) ::close(newfd);
    return nullptr;
  }
  ZestIOUnix_setfd(f, newfd, ZestIOSelf<ZestIOUnix>(o)->oflags);
  (*f)->flags |= LF_OPEN;
  return f;
}

// After a failed read or write: true to try again when a signal
// interrupted it and its handlers left the handle open; otherwise the
// failure is recorded (EAGAIN is no fault of the handle).
bool retry_after_failure(ZestIO* f) {
  if (errno == EINTR) {
    Zest_async_check();
    return *f != nullptr;
  }
  if (errno != EAGAIN) ZestIOBase_fail(f, errno);
  return false;
}

ssize_t unix_read(ZestIO* f, void* buf, size_t count) {
  ZestIOl* l = *f;
  if (!(l->flags & LF_CANREAD)) {
    ZestIOBase_fail(f, EBADF);
    return -1;
  }
  // After end of file or an error, no read is attempted and 0 is returned.
  if (l->flags & (LF_EOF | LF_ERROR)) return 0;
  for (;;) {
    ssize_t n = ::read(unix_fd(f), buf, count);
    if (n >= 0) {
      // A read that returns 0 for a nonzero count means end of file. errno is cleared so callers
      // can tell this from a failure.
      if (n == 0 && count > 0) {
        (*f)->flags |= LF_EOF;
        errno = 0;
      }
      return n;
    }
    if (!retry_after_failure(f)) return -1;
  }
}

ssize_t unix_write(ZestIO* f, const void* buf, size_t count) {
  for (;;) {
    ssize_t n = ::write(unix_fd(f), buf, count);
    if (n >= 0) return n;
    if (!retry_after_failure(f)) return -1;
  }
}

IV unix_seek(ZestIO* f, Off_t offset, int whence) {
  // Only a successful seek clears end of file, after which reads are attempted again.
  if (lseek(unix_fd(f), offset, whence) < 0) return -1;
  (*f)->flags &= ~LF_EOF;
  return 0;
}

Off_t unix_tell(ZestIO* f) { return lseek(unix_fd(f), 0, SEEK_CUR); }

IV unix_close(ZestIO* f) {
  ZestIOUnix* u = ZestIOSelf<ZestIOUnix>(f);
  if (!(u->flags & LF_OPEN)) {
    errno = EBADF;
    return -1;
  }
  u->flags &= ~LF_OPEN;
  int fd = u->fd;
  u->fd = -1;
  // Only the last handle holding the descriptor closes it, and close is retried after EINTR.
  if (fd < 0 || ZestIOUnix_refcnt_dec(fd) > 0) return 0;
  while (::close(fd) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

}  // namespace

// Accepts an optional marker, then r, w or a, an optional '+', and one optional 'b' or 't'.
// Anything else fails with EINVAL. Example: "w+b" gives O_RDWR|O_CREAT|O_TRUNC, while "rw" fails.
int ZestIOUnix_oflags(const char* mode) {
  if (*mode == '#' || *mode == 'I') ++mode;
  int flags;
  switch (*mode) {
    case 'r':
      flags = mode[1] == '+' ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (mode[1] == '+' ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (mode[1] == '+' ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  const char* rest = mode + 1 + (mode[1] == '+');
  if (*rest == 'b' || *rest == 't') ++rest;
  if (*rest) {
    errno = EINVAL;
    return -1;
  }
  return flags;
}

// A negative fd is only stored. Otherwise a count is taken on the descriptor and the layer is
// marked open.
void ZestIOUnix_setfd(ZestIO* f, int fd, int imode) {
  ZestIOUnix* u = ZestIOSelf<ZestIOUnix>(f);
  u->fd = fd;
  u->oflags = imode;
  if (fd < 0) return;
  ZestIOUnix_refcnt_inc(fd);
  u->flags |= LF_OPEN;
  // Append flags move the position to the end of the file; an imode of -1 is skipped.
  if (imode != -1 && (imode & O_APPEND)) lseek(fd, 0, SEEK_END);
}

const ZestIO_funcs ZestIO_layer_unix = {
    sizeof(ZestIO_funcs),
    "unix",
    sizeof(ZestIOUnix),
    LK_RAW,
    unix_pushed,
    ZestIOBase_popped,
    unix_open,
    ZestIOBase_binmode,
    nullptr,
    unix_fileno,
    unix_dup,
    unix_read,
    ZestIOBase_unread,
    unix_write,
    unix_seek,
    unix_tell,
    unix_close,
    ZestIOBase_noop_ok,
    ZestIOBase_noop_fail,
    ZestIOBase_eof,
    ZestIOBase_error,
    ZestIOBase_clearerr,
    ZestIOBase_setlinebuf,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
