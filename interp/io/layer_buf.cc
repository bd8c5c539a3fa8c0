// The buffer layer ("zestio") and the internal "pending" layer that holds
// bytes pushed back beyond what the buffer has room for.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "driver/util.h"
#include "io/layers.h"

namespace {

ZestIOBuf* self(ZestIO* f) { return ZestIOSelf<ZestIOBuf>(f); }

IV flush_layer(ZestIO* f) { return (*f)->tab->flush(f); }

// Reads up to `room` bytes from the layer below into `at`: straight out of
// its buffer when it allows that, else through its read operation.
ssize_t read_below(ZestIO* f, STDCHAR* at, size_t room) {
  ZestIO* below = ZestIONext(f);
  if (!ZestIOValid(below)) {
    errno = EBADF;
    return -1;
  }
  if (ZestIO_fast_gets(below)) {
    ssize_t avail = Zest_ZestIO_get_cnt(below);
    if (avail <= 0) {
      if (Zest_ZestIO_fill(below) != 0) return Zest_ZestIO_error(below) ? -1 : 0;
      avail = Zest_ZestIO_get_cnt(below);
      if (avail <= 0) return 0;
    }
    size_t take = static_cast<size_t>(avail) < room ? static_cast<size_t>(avail) : room;
    STDCHAR* ptr = Zest_ZestIO_get_ptr(below);
    memcpy(at, ptr, take);
    Zest_ZestIO_set_ptrcnt(below, ptr + take, avail - static_cast<ssize_t>(take));
    return static_cast<ssize_t>(take);
  }
  return Zest_ZestIO_read(below, at, room);
}

// Records the outcome of a refill: 0 with data, -1 at end or on error.
IV settle_fill(ZestIO* f, ssize_t count, STDCHAR* data_end) {
  ZestIOBuf* b = self(f);
  if (count > 0) {
    b->end = data_end + count;
    b->flags |= LF_RDBUF;
    return 0;
  }
  b->end = data_end;
  if (b->end > b->ptr) b->flags |= LF_RDBUF;
  if (count == 0)
    b->flags |= LF_EOF;
  else if (errno != EAGAIN)
    ZestIOBase_fail(f, errno);
  return -1;
}

}  // namespace

IV ZestIOBuf_pushed(ZestIO* f, const char* mode, SV* arg, const ZestIO_funcs* tab) {
  ZestIOBuf* b = self(f);
  // The terminal and position probes fail on pipes and the like; that is
  // no error of the program's, so errno ($!) stays as it was.
  const int saved_errno = errno;
  int fd = Zest_ZestIO_fileno(f);
  if (fd >= 0 && isatty(fd)) b->flags |= LF_LINEBUF | LF_TTY;
  // The initial standard error stream writes through at once.
  if (mode && *mode == 'I' && fd == 2) b->flags |= LF_UNBUF;
  if (ZestIOValid(ZestIONext(f))) {
    Off_t posn = Zest_ZestIO_tell(ZestIONext(f));
    if (posn >= 0) b->posn = posn;
  }
  errno = saved_errno;
  return ZestIOBase_pushed(f, mode, arg, tab);
}

IV ZestIOBuf_popped(ZestIO* f) {
  ZestIOBuf* b = self(f);
  if (b->flags & (LF_WRBUF | LF_RDBUF)) flush_layer(f);
  // Read-ahead that the layer below cannot be repositioned to goes back to
  // it, so that taking a buffer off loses no input.
  if ((b->flags & LF_RDBUF) && b->ptr < b->end && ZestIOValid(ZestIONext(f)))
    Zest_ZestIO_unread(ZestIONext(f), b->ptr, static_cast<size_t>(b->end - b->ptr));
  if (b->buf && b->buf != reinterpret_cast<STDCHAR*>(&b->oneword)) Zest_mfree(b->buf);
  b->buf = b->ptr = b->end = nullptr;
  b->flags &= ~(LF_RDBUF | LF_WRBUF);
  return 0;
}

ZestIO* ZestIOBuf_open(const ZestIO_funcs* tab, ZestIO_list_t* layers, IV n, const char* mode, int fd, int imode,
                       int perm, ZestIO* old, int narg, SV** args) {
  return ZestIOBase_open_below(tab, layers, n, mode, fd, imode, perm, old, narg, args);
}

STDCHAR* ZestIOBuf_get_base(ZestIO* f) {
  ZestIOBuf* b = self(f);
  if (!b->buf) {
    if (!b->bufsiz) b->bufsiz = ZESTIO_BUFSIZ;
    b->buf = static_cast<STDCHAR*>(Zest_calloc(1, b->bufsiz));
    if (!b->buf) {
      b->buf = reinterpret_cast<STDCHAR*>(&b->oneword);
      b->bufsiz = sizeof(b->oneword);
    }
    b->ptr = b->end = b->buf;
  }
  return b->buf;
}

IV ZestIOBuf_fill(ZestIO* f) {
  ZestIOBuf* b = self(f);
  if (flush_layer(f) != 0) return -1;
  if (b->flags & LF_TTY) ZestIOBase_flush_linebuf();
  ZestIOBuf_get_base(f);
  b->ptr = b->end = b->buf;
  return settle_fill(f, read_below(f, b->buf, b->bufsiz), b->buf);
}

IV ZestIOBuf_refill_keeping(ZestIO* f, size_t keep) {
  ZestIOBuf* b = self(f);
  STDCHAR* kept = b->end - keep;
  b->posn += kept - b->buf;
  memmove(b->buf, kept, keep);
  b->ptr = b->buf;
  return settle_fill(f, read_below(f, b->buf + keep, b->bufsiz - keep), b->buf + keep);
}

ssize_t ZestIOBuf_read(ZestIO* f, void* buf, size_t count) {
  if (!((*f)->flags & LF_CANREAD)) {
    ZestIOBase_fail(f, EBADF);
    return -1;
  }
  return ZestIOBase_read(f, buf, count);
}

ssize_t ZestIOBuf_unread(ZestIO* f, const void* vbuf, size_t count) {
  ZestIOBuf* b = self(f);
  if (b->flags & LF_WRBUF) flush_layer(f);
  ZestIOBuf_get_base(f);
  size_t room;
  if (b->flags & LF_RDBUF) {
    room = static_cast<size_t>(b->ptr - b->buf);
  } else {
    b->ptr = b->end = b->buf + b->bufsiz;
    b->flags |= LF_RDBUF;
    b->posn -= static_cast<Off_t>(b->bufsiz);
    room = b->bufsiz;
  }
  size_t take = count < room ? count : room;
  const STDCHAR* data = static_cast<const STDCHAR*>(vbuf);
  b->ptr -= take;
  memcpy(b->ptr, data + count - take, take);
  b->flags &= ~LF_EOF;
  if (take < count) ZestIOBase_unread(f, data, count - take);
  return static_cast<ssize_t>(count);
}

ssize_t ZestIOBuf_write(ZestIO* f, const void* vbuf, size_t count) {
  ZestIOBuf* b = self(f);
  if (!(b->flags & LF_CANWRITE)) return 0;
  const STDCHAR* data = static_cast<const STDCHAR*>(vbuf);
  if (!b->buf) ZestIOBuf_get_base(f);
  if (b->flags & LF_RDBUF) {
    if (flush_layer(f) != 0) return -1;
  }
  // A line-buffered handle writes out everything up to its last newline.
  size_t line_end = 0;
  if (b->flags & LF_LINEBUF) {
    for (size_t i = count; i > 0; --i) {
      if (data[i - 1] == '\n') {
        line_end = i;
        break;
      }
    }
  }
  size_t done = 0;
  while (done < count) {
    size_t room = b->bufsiz - static_cast<size_t>(b->ptr - b->buf);
    size_t take = count - done < room ? count - done : room;
    if (done < line_end && take > line_end - done) take = line_end - done;
    memcpy(b->ptr, data + done, take);
    b->ptr += take;
    b->flags |= LF_WRBUF;
    done += take;
    if (b->ptr >= b->buf + b->bufsiz || done == line_end) {
      if (flush_layer(f) != 0) return -1;
    }
  }
  if ((b->flags & LF_UNBUF) && (b->flags & LF_WRBUF) && flush_layer(f) != 0) return -1;
  return static_cast<ssize_t>(done);
}

IV ZestIOBuf_flush(ZestIO* f) {
  ZestIOBuf* b = self(f);
  ZestIO* below = ZestIONext(f);
  IV code = 0;
  if (b->flags & LF_WRBUF) {
    const STDCHAR* p = b->buf;
    while (p < b->ptr) {
      ssize_t n = Zest_ZestIO_write(below, p, static_cast<size_t>(b->ptr - p));
      if (n > 0) {
        p += n;
        b->posn += n;
      } else if (n < 0 || Zest_ZestIO_error(below)) {
        ZestIOBase_fail(f, errno);
        code = -1;
        break;
      }
    }
  } else if (b->flags & LF_RDBUF) {
    b->posn += b->ptr - b->buf;
    if (b->ptr < b->end) {
      // Unconsumed read-ahead: put the layer below back where the reader is.
      if (Zest_ZestIO_seek(below, b->posn, SEEK_SET) != 0) {
        b->posn -= b->ptr - b->buf;
        return 0;
      }
      Off_t posn = Zest_ZestIO_tell(below);
      if (posn >= 0) b->posn = posn;
    }
  }
  b->ptr = b->end = b->buf;
  b->flags &= ~(LF_RDBUF | LF_WRBUF);
  if (ZestIOValid(below) && Zest_ZestIO_flush(below) != 0) code = -1;
  return code;
}

IV ZestIOBuf_seek(ZestIO* f, Off_t offset, int whence) {
  ZestIOBuf* b = self(f);
  IV code = flush_layer(f);
  if (code != 0) return code;
  b->flags &= ~LF_EOF;
  code = Zest_ZestIO_seek(ZestIONext(f), offset, whence);
  if (code == 0) {
    Off_t posn = Zest_ZestIO_tell(ZestIONext(f));
    if (posn >= 0) b->posn = posn;
  }
  return code;
}

Off_t ZestIOBuf_tell(ZestIO* f) {
  ZestIOBuf* b = self(f);
  if ((b->flags & LF_APPEND) && (b->flags & LF_WRBUF)) {
    flush_layer(f);
    Off_t posn = Zest_ZestIO_tell(ZestIONext(f));
    if (posn >= 0) b->posn = posn;
  }
  return b->posn + (b->ptr - b->buf);
}

IV ZestIOBuf_close(ZestIO* f) { return ZestIOBase_close(f); }

ssize_t ZestIOBuf_bufsiz(ZestIO* f) {
  ZestIOBuf* b = self(f);
  ZestIOBuf_get_base(f);
  return b->end - b->buf;
}

STDCHAR* ZestIOBuf_get_ptr(ZestIO* f) {
  ZestIOBuf_get_base(f);
  return self(f)->ptr;
}

ssize_t ZestIOBuf_get_cnt(ZestIO* f) {
  ZestIOBuf* b = self(f);
  ZestIOBuf_get_base(f);
  return (b->flags & LF_RDBUF) ? b->end - b->ptr : 0;
}

void ZestIOBuf_set_ptrcnt(ZestIO* f, STDCHAR* ptr, ssize_t cnt) {
  ZestIOBuf* b = self(f);
  ZestIOBuf_get_base(f);
  b->ptr = ptr ? ptr : b->end - cnt;
  b->flags |= LF_RDBUF;
}

const ZestIO_funcs ZestIO_layer_zestio = {
    sizeof(ZestIO_funcs),
    "zestio",
    sizeof(ZestIOBuf),
    LK_RAW | LK_BUFFERED,
    ZestIOBuf_pushed,
    ZestIOBuf_popped,
    ZestIOBuf_open,
    ZestIOBase_binmode,
    nullptr,
    ZestIOBase_fileno,
    ZestIOBase_dup,
    ZestIOBuf_read,
    ZestIOBuf_unread,
    ZestIOBuf_write,
    ZestIOBuf_seek,
    ZestIOBuf_tell,
    ZestIOBuf_close,
    ZestIOBuf_flush,
    ZestIOBuf_fill,
    ZestIOBase_eof,
    ZestIOBase_error,
    ZestIOBase_clearerr,
    ZestIOBase_setlinebuf,
    ZestIOBuf_get_base,
    ZestIOBuf_bufsiz,
    ZestIOBuf_get_ptr,
    ZestIOBuf_get_cnt,
    ZestIOBuf_set_ptrcnt,
};

// ---------------------------------------------------------------------------
// The pending layer: pushed-back bytes above another layer; it removes
// itself once drained, flushed, refilled or repositioned.

namespace {

IV pending_pushed(ZestIO* f, const char*, SV* arg, const ZestIO_funcs* tab) {
  IV code = ZestIOBase_pushed(f, nullptr, arg, tab);
  ZestIOl* l = *f;
  if (l->next) l->flags |= l->next->flags & LF_UTF8;
  return code;
}

IV pending_popped(ZestIO* f) {
  ZestIOBuf* b = self(f);
  Zest_mfree(b->buf);
  b->buf = b->ptr = b->end = nullptr;
  return 0;
}

ssize_t pending_read(ZestIO* f, void* vbuf, size_t count) {
  ZestIOBuf* b = self(f);
  STDCHAR* buf = static_cast<STDCHAR*>(vbuf);
  size_t avail = static_cast<size_t>(b->end - b->ptr);
  size_t take = count < avail ? count : avail;
  memcpy(buf, b->ptr, take);
  b->ptr += take;
  if (b->ptr < b->end) return static_cast<ssize_t>(take);
  ZestIO_pop(f);
  if (take < count) {
    ssize_t more = Zest_ZestIO_read(f, buf + take, count - take);
    if (more > 0) take += static_cast<size_t>(more);
    else if (take == 0) return more;
  }
  return static_cast<ssize_t>(take);
}

IV pending_fill(ZestIO* f) {
  ZestIO_pop(f);
  return Zest_ZestIO_fill(f);
}

IV pending_flush(ZestIO* f) {
  ZestIO_pop(f);
  return 0;
}

IV pending_seek(ZestIO* f, Off_t offset, int whence) {
  ZestIO_pop(f);
  return Zest_ZestIO_seek(f, offset, whence);
}

IV pending_close(ZestIO* f) {
  ZestIO_pop(f);
  if (!ZestIOValid(f) || !(*f)->tab->close) return 0;
  return (*f)->tab->close(f);
}

void pending_set_ptrcnt(ZestIO* f, STDCHAR* ptr, ssize_t cnt) {
  ZestIOBuf_set_ptrcnt(f, ptr, cnt);
  if (self(f)->ptr >= self(f)->end) ZestIO_pop(f);
}

}  // namespace

const ZestIO_funcs ZestIO_layer_pending = {
    sizeof(ZestIO_funcs),
    "pending",
    sizeof(ZestIOBuf),
    LK_RAW | LK_BUFFERED,
    pending_pushed,
    pending_popped,
    nullptr,
    ZestIOBase_binmode,
    nullptr,
    ZestIOBase_fileno,
    ZestIOBase_dup,
    pending_read,
    ZestIOBuf_unread,
    nullptr,
    pending_seek,
    ZestIOBuf_tell,
    pending_close,
    pending_flush,
    pending_fill,
    ZestIOBase_eof,
    ZestIOBase_error,
    ZestIOBase_clearerr,
    ZestIOBase_setlinebuf,
    ZestIOBuf_get_base,
    ZestIOBuf_bufsiz,
    ZestIOBuf_get_ptr,
    ZestIOBuf_get_cnt,
    pending_set_ptrcnt,
};
