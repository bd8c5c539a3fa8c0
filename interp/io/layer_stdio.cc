// The "stdio" layer: a C library stream; each operation is the matching
// C library call, and the buffering is the C library's.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "io/layers.h"
#include "runtime/errors.h"

namespace {

FILE* stream_of(ZestIO* f) { return ZestIOSelf<ZestIOStdio>(f)->stdio; }

// The C library's mode text for one of ours: the markers go, "b" and "t"
// are dropped (they mean nothing here).
const char* stdio_mode(const char* mode, char* out) {
  if (*mode == '#' || *mode == 'I') ++mode;
  char* o = out;
  for (; *mode && o < out + 3; ++mode)
    if (*mode != 'b' && *mode != 't') *o++ = *mode;
  *o = '\0';
  return out;
}

// Wraps a C stream in a handle, taking a count on its descriptor.
ZestIO* adopt(ZestIO* f, FILE* stdio, const char* mode, SV* arg) {
  if (!f) f = ZestIO_allocate();
  if (!ZestIO_push(f, &ZestIO_layer_stdio, mode, arg)) return nullptr;
  ZestIOSelf<ZestIOStdio>(f)->stdio = stdio;
  ZestIOUnix_refcnt_inc(fileno(stdio));
  (*f)->flags |= LF_OPEN;
  return f;
}

IV stdio_pushed(ZestIO* f, const char* mode, SV* arg, const ZestIO_funcs* tab) {
  IV code = ZestIOBase_pushed(f, mode, arg, tab);
  ZestIO* below = ZestIONext(f);
  if (code != 0 || !ZestIOValid(below)) return code;
  // Pushed over an open handle: a C stream on a copy of its descriptor.
  Zest_ZestIO_flush(below);
  int fd = Zest_ZestIO_fileno(below);
  char buf[8];
  int copy = fd >= 0 ? dup(fd) : -1;
  FILE* stdio = copy >= 0 ? fdopen(copy, stdio_mode(ZestIO_modestr(below, buf), buf)) : nullptr;
  if (!stdio) {
    if (copy >= 0) close(copy);
    return -1;
  }
  ZestIOSelf<ZestIOStdio>(f)->stdio = stdio;
  ZestIOUnix_refcnt_inc(fileno(stdio));
  (*f)->flags |= LF_OPEN;
  return 0;
}

ZestIO* stdio_open(const ZestIO_funcs*, ZestIO_list_t* layers, IV n, const char* mode, int fd, int, int,
                   ZestIO* f, int narg, SV** args) {
  if (ZestIOValid(f)) Zest_ZestIO_close(f);
  char cmode[8];
  FILE* stdio;
  if (narg > 0) {
    STRLEN len;
    const char* path = SvPV(args[0], &len);
    if (strlen(path) != len) {
      errno = ENOENT;
      return nullptr;
    }
    stdio = fopen(path, stdio_mode(mode, cmode));
  } else if (fd >= 0) {
    stdio_mode(mode, cmode);
    stdio = fd == 0 ? stdin : fd == 1 ? stdout : fd == 2 ? stderr : fdopen(fd, cmode);
  } else {
    errno = EINVAL;
    return nullptr;
  }
  if (!stdio) return nullptr;
  ZestIO* opened = adopt(f, stdio, mode, layers->array[n].arg);
  if (!opened && narg > 0) fclose(stdio);
  return opened;
}

IV stdio_fileno(ZestIO* f) { return stream_of(f) ? fileno(stream_of(f)) : -1; }

ZestIO* stdio_dup(ZestIO* f, ZestIO* o, int reuse_fd) {
  int fd = stdio_fileno(o);
  int newfd = reuse_fd ? fd : dup(fd);
  char mode[8], cmode[8];
  FILE* stdio = newfd >= 0 ? fdopen(newfd, stdio_mode(ZestIO_modestr(o, mode), cmode)) : nullptr;
  if (!stdio) {
    if (newfd >= 0 && !reuse_fd) close(newfd);
    return nullptr;
  }
  return adopt(f, stdio, mode, nullptr);
}

ssize_t stdio_read(ZestIO* f, void* buf, size_t count) {
  if (!stream_of(f) || !((*f)->flags & LF_CANREAD)) {
    ZestIOBase_fail(f, EBADF);
    return -1;
  }
  FILE* s = stream_of(f);
  size_t n = fread(buf, 1, count, s);
  if (n == 0 && ferror(s)) return -1;
  return static_cast<ssize_t>(n);
}

ssize_t stdio_unread(ZestIO* f, const void* buf, size_t count) {
  // The C library takes one byte back; more go to a pending layer.
  const STDCHAR* data = static_cast<const STDCHAR*>(buf);
  if (count == 0) return 0;
  if (!stream_of(f)) return ZestIOBase_unread(f, buf, count);
  if (ungetc(static_cast<unsigned char>(data[count - 1]), stream_of(f)) == EOF) return ZestIOBase_unread(f, buf, count);
  if (count > 1) ZestIOBase_unread(f, buf, count - 1);
  return static_cast<ssize_t>(count);
}

ssize_t stdio_write(ZestIO* f, const void* buf, size_t count) {
  if (!stream_of(f)) {
    ZestIOBase_fail(f, EBADF);
    return -1;
  }
  size_t n = fwrite(buf, 1, count, stream_of(f));
  if (n == 0 && count > 0) return -1;
  return static_cast<ssize_t>(n);
}

IV stdio_seek(ZestIO* f, Off_t offset, int whence) {
  return stream_of(f) ? fseeko(stream_of(f), offset, whence) : (errno = EBADF, -1);
}
Off_t stdio_tell(ZestIO* f) { return stream_of(f) ? ftello(stream_of(f)) : (errno = EBADF, -1); }

IV stdio_close(ZestIO* f) {
  ZestIOStdio* s = ZestIOSelf<ZestIOStdio>(f);
  if (!(s->flags & LF_OPEN)) {
    errno = EBADF;
    return -1;
  }
  s->flags &= ~LF_OPEN;
  FILE* stdio = s->stdio;
  if (!stdio) return 0;
  s->stdio = nullptr;
  int fd = fileno(stdio);
  bool shared = ZestIOUnix_refcnt_dec(fd) > 0;
  // The C library's own standard streams stay open for the rest of the
  // process.
  if (stdio == stdin || stdio == stdout || stdio == stderr) return fflush(stdio) == 0 ? 0 : -1;
  if (shared) {
    // Another handle still uses the descriptor: close the C stream only.
    int keep = dup(fd);
    int code = fclose(stdio);
    if (keep >= 0) {
      dup2(keep, fd);
      close(keep);
    }
    return code == 0 ? 0 : -1;
  }
  return fclose(stdio) == 0 ? 0 : -1;
}

// Taking the layer off an open handle closes its C stream.
IV stdio_popped(ZestIO* f) {
  if ((*f)->flags & LF_OPEN) stdio_close(f);
  return 0;
}

// A stdio layer pushed where there was nothing to wrap has no stream:
// it holds no data and fails every transfer.
IV stdio_flush(ZestIO* f) { return !stream_of(f) || fflush(stream_of(f)) == 0 ? 0 : -1; }
IV stdio_eof(ZestIO* f) { return !stream_of(f) || feof(stream_of(f)) != 0; }
IV stdio_error(ZestIO* f) { return stream_of(f) ? ferror(stream_of(f)) != 0 : ZestIOBase_error(f); }
void stdio_clearerr(ZestIO* f) {
  if (stream_of(f)) clearerr(stream_of(f));
  ZestIOBase_clearerr(f);
}
void stdio_setlinebuf(ZestIO* f) {
  if (stream_of(f)) setvbuf(stream_of(f), nullptr, _IOLBF, 0);
}

}  // namespace

const ZestIO_funcs ZestIO_layer_stdio = {
    sizeof(ZestIO_funcs),
    "stdio",
    sizeof(ZestIOStdio),
    LK_RAW | LK_BUFFERED,
    stdio_pushed,
    stdio_popped,
    stdio_open,
    ZestIOBase_binmode,
    nullptr,
    stdio_fileno,
    stdio_dup,
    stdio_read,
    stdio_unread,
    stdio_write,
    stdio_seek,
    stdio_tell,
    stdio_close,
    stdio_flush,
    ZestIOBase_noop_fail,
    stdio_eof,
    stdio_error,
    stdio_clearerr,
    stdio_setlinebuf,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

ZestIO* ZestIO_importFILE(FILE* stdio, const char* mode) {
  if (!stdio) return nullptr;
  char buf[8];
  if (!mode) {
    int flags = fcntl(fileno(stdio), F_GETFL);
    int writing;
    mode = ZestIO_intmode2str(flags < 0 ? O_RDONLY : flags, buf, &writing);
  }
  return adopt(nullptr, stdio, mode, nullptr);
}

FILE* ZestIO_findFILE(ZestIO* f) {
  for (ZestIO* l = f; ZestIOValid(l); l = ZestIONext(l))
    if ((*l)->tab == &ZestIO_layer_stdio) return stream_of(l);
  return ZestIO_exportFILE(f, nullptr);
}

FILE* ZestIO_exportFILE(ZestIO* f, const char* mode) {
  if (!ZestIOValid(f)) return nullptr;
  char buf[8];
  if (!mode) mode = ZestIO_modestr(f, buf);
  if (!ZestIO_push(f, &ZestIO_layer_stdio, mode, nullptr)) return nullptr;
  return stream_of(f);
}

void ZestIO_releaseFILE(ZestIO* f, FILE* stdio) {
  if (ZestIOValid(f) && (*f)->tab == &ZestIO_layer_stdio && stream_of(f) == stdio) {
    fflush(stdio);
    ZestIO_pop(f);
  }
}
