// The "crlf" layer: a buffer layer that, while LF_CRLF is set, writes each
// LF as CR LF and lets readers see each CR LF pair as one LF.  The buffer
// keeps the file's own bytes: a CR LF pair is shown as LF by rewriting the
// CR in place (remembered in `nl`) until the reader has passed it.
#include <cerrno>
#include <cstring>

#include "io/layers.h"

namespace {

ZestIOCrlf* self(ZestIO* f) { return ZestIOSelf<ZestIOCrlf>(f); }

// Puts the CR of a pending pair back, so the buffer holds the file's bytes.
void restore_cr(ZestIOCrlf* c) {
  if (!c->nl) return;
  *c->nl = '\r';
  c->nl = nullptr;
}

IV crlf_pushed(ZestIO* f, const char* mode, SV* arg, const ZestIO_funcs* tab) {
  ZestIOl* l = *f;
  if (l->next && l->next->tab == &ZestIO_layer_crlf) {
    // A second crlf layer only turns translation on in the first.
    U32 utf8 = l->flags & LF_UTF8;
    ZestIO_pop(f);
    (*f)->flags |= LF_CRLF | utf8;
    return 0;
  }
  l->flags |= LF_CRLF;
  return ZestIOBuf_pushed(f, mode, arg, tab);
}

IV crlf_popped(ZestIO* f) {
  restore_cr(self(f));
  return ZestIOBuf_popped(f);
}

ssize_t crlf_get_cnt(ZestIO* f) {
  ZestIOCrlf* c = self(f);
  ZestIOBuf_get_base(f);
  if (!(c->flags & LF_RDBUF)) return 0;
  if (!(c->flags & LF_CRLF)) return c->end - c->ptr;
  if (c->nl) return c->nl + 1 - c->ptr;
  STDCHAR* scan = c->ptr;
  for (;;) {
    STDCHAR* cr = static_cast<STDCHAR*>(memchr(scan, '\r', static_cast<size_t>(c->end - scan)));
    if (!cr) return c->end - c->ptr;
    if (cr + 1 < c->end) {
      if (cr[1] == '\n') {
        *cr = '\n';
        c->nl = cr;
        return cr + 1 - c->ptr;
      }
      scan = cr + 1;
      continue;
    }
    // A CR at the very end: the bytes before it can be read first; a lone
    // CR needs the next byte to decide, and stays data at end of input.
    if (cr > c->ptr) return cr - c->ptr;
    if (ZestIOBuf_refill_keeping(f, 1) != 0) return c->end - c->ptr;
    scan = c->ptr;
  }
}

void crlf_set_ptrcnt(ZestIO* f, STDCHAR* ptr, ssize_t cnt) {
  ZestIOCrlf* c = self(f);
  ZestIOBuf_get_base(f);
  if (!ptr) ptr = (c->nl ? c->nl + 1 : c->end) - cnt;
  if (c->nl && ptr > c->nl) {
    // The LF that stood for the pair was consumed: skip the real LF too.
    restore_cr(c);
    ++ptr;
  }
  c->ptr = ptr;
  c->flags |= LF_RDBUF;
}

ssize_t crlf_unread(ZestIO* f, const void* vbuf, size_t count) {
  ZestIOCrlf* c = self(f);
  restore_cr(c);
  if (!(c->flags & LF_CRLF)) return ZestIOBuf_unread(f, vbuf, count);
  if (c->flags & LF_WRBUF) c->tab->flush(f);
  ZestIOBuf_get_base(f);
  if (!(c->flags & LF_RDBUF)) {
    c->ptr = c->end = c->buf + c->bufsiz;
    c->flags |= LF_RDBUF;
    c->posn -= static_cast<Off_t>(c->bufsiz);
  }
  const STDCHAR* data = static_cast<const STDCHAR*>(vbuf);
  size_t left = count;
  while (left > 0) {
    STDCHAR ch = data[left - 1];
    size_t need = ch == '\n' ? 2 : 1;
    if (static_cast<size_t>(c->ptr - c->buf) < need) break;
    *--c->ptr = ch;
    if (ch == '\n') *--c->ptr = '\r';
    --left;
  }
  c->flags &= ~LF_EOF;
  if (left > 0) ZestIOBase_unread(f, data, left);
  return static_cast<ssize_t>(count);
}

ssize_t crlf_write(ZestIO* f, const void* vbuf, size_t count) {
  ZestIOCrlf* c = self(f);
  if (!(c->flags & LF_CRLF)) return ZestIOBuf_write(f, vbuf, count);
  if (!(c->flags & LF_CANWRITE)) return 0;
  ZestIOBuf_get_base(f);
  if ((c->flags & LF_RDBUF) && c->tab->flush(f) != 0) return -1;
  const STDCHAR* data = static_cast<const STDCHAR*>(vbuf);
  const STDCHAR* end = data + count;
  while (data < end) {
    size_t room = c->bufsiz - static_cast<size_t>(c->ptr - c->buf);
    if (room < 2) {
      if (c->tab->flush(f) != 0) return -1;
      continue;
    }
    // Copy up to the next newline, leaving room for its CR LF.
    size_t span = static_cast<size_t>(end - data) < room - 1 ? static_cast<size_t>(end - data) : room - 1;
    const STDCHAR* nl = static_cast<const STDCHAR*>(memchr(data, '\n', span));
    size_t plain = nl ? static_cast<size_t>(nl - data) : span;
    memcpy(c->ptr, data, plain);
    c->ptr += plain;
    data += plain;
    c->flags |= LF_WRBUF;
    if (nl) {
      *c->ptr++ = '\r';
      *c->ptr++ = '\n';
      ++data;
      if ((c->flags & LF_LINEBUF) && c->tab->flush(f) != 0) return -1;
    }
  }
  if ((c->flags & LF_UNBUF) && (c->flags & LF_WRBUF) && c->tab->flush(f) != 0) return -1;
  return static_cast<ssize_t>(count);
}

IV crlf_flush(ZestIO* f) {
  restore_cr(self(f));
  return ZestIOBuf_flush(f);
}

IV crlf_binmode(ZestIO* f) {
  (*f)->flags &= ~LF_CRLF;
  ZestIO_pop(f);
  return 0;
}

}  // namespace

const ZestIO_funcs ZestIO_layer_crlf = {
    sizeof(ZestIO_funcs),
    "crlf",
    sizeof(ZestIOCrlf),
    LK_RAW | LK_BUFFERED | LK_CANCRLF,
    crlf_pushed,
    crlf_popped,
    ZestIOBuf_open,
    crlf_binmode,
    nullptr,
    ZestIOBase_fileno,
    ZestIOBase_dup,
    ZestIOBuf_read,
    crlf_unread,
    crlf_write,
    ZestIOBuf_seek,
    ZestIOBuf_tell,
    ZestIOBuf_close,
    crlf_flush,
    ZestIOBuf_fill,
    ZestIOBase_eof,
    ZestIOBase_error,
    ZestIOBase_clearerr,
    ZestIOBase_setlinebuf,
    ZestIOBuf_get_base,
    ZestIOBuf_bufsiz,
    ZestIOBuf_get_ptr,
    crlf_get_cnt,
    crlf_set_ptrcnt,
};
