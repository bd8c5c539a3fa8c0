// Shared by the layer implementations: the instance records of the layer
// kinds, the base operations every layer type inherits, and the buffer
// operations that "crlf" and "pending" reuse.
#pragma once

#include "io/zestio.h"

struct ZestIOUnix : ZestIOl {
  int fd;
  int oflags;
};

struct ZestIOBuf : ZestIOl {
  Off_t posn;  // file offset of the buffer start
  STDCHAR* buf;
  STDCHAR* end;
  STDCHAR* ptr;
  size_t bufsiz;
  IV oneword;  // a 4-byte buffer when no other can be had
};

struct ZestIOCrlf : ZestIOBuf {
  STDCHAR* nl;  // where a CR of a CR LF pair now reads as LF
};

struct ZestIOStdio : ZestIOl {
  FILE* stdio;
};

template <typename Layer>
inline Layer* ZestIOSelf(ZestIO* f) {
  return static_cast<Layer*>(*f);
}

constexpr size_t ZESTIO_BUFSIZ = 8192;

// The base operations.
IV ZestIOBase_pushed(ZestIO* f, const char* mode, SV* arg, const ZestIO_funcs* tab);
IV ZestIOBase_popped(ZestIO* f);
IV ZestIOBase_binmode(ZestIO* f);
SV* ZestIOBase_getarg(ZestIO* f);
IV ZestIOBase_fileno(ZestIO* f);
ZestIO* ZestIOBase_dup(ZestIO* f, ZestIO* o, int flags);
ssize_t ZestIOBase_read(ZestIO* f, void* buf, size_t count);
ssize_t ZestIOBase_unread(ZestIO* f, const void* buf, size_t count);
IV ZestIOBase_close(ZestIO* f);
IV ZestIOBase_noop_ok(ZestIO* f);
IV ZestIOBase_noop_fail(ZestIO* f);
IV ZestIOBase_eof(ZestIO* f);
IV ZestIOBase_error(ZestIO* f);
void ZestIOBase_clearerr(ZestIO* f);
void ZestIOBase_setlinebuf(ZestIO* f);
// Flushes every line-buffered output handle (before reading a terminal).
void ZestIOBase_flush_linebuf();
// Records a failure on the layer: LF_ERROR and the saved errno.
void ZestIOBase_fail(ZestIO* f, int err);

// The open operation of a layer that opens by asking the highest layer
// below it in the list to open, then pushes itself.
ZestIO* ZestIOBase_open_below(const ZestIO_funcs* self, ZestIO_list_t* layers, IV n, const char* mode, int fd,
                              int imode, int perm, ZestIO* old, int narg, SV** args);

// The buffer layer's operations ("crlf" and "pending" build on them).
IV ZestIOBuf_pushed(ZestIO* f, const char* mode, SV* arg, const ZestIO_funcs* tab);
IV ZestIOBuf_popped(ZestIO* f);
ZestIO* ZestIOBuf_open(const ZestIO_funcs* tab, ZestIO_list_t* layers, IV n, const char* mode, int fd, int imode,
                       int perm, ZestIO* old, int narg, SV** args);
ssize_t ZestIOBuf_read(ZestIO* f, void* buf, size_t count);
ssize_t ZestIOBuf_unread(ZestIO* f, const void* buf, size_t count);
ssize_t ZestIOBuf_write(ZestIO* f, const void* buf, size_t count);
IV ZestIOBuf_seek(ZestIO* f, Off_t offset, int whence);
Off_t ZestIOBuf_tell(ZestIO* f);
IV ZestIOBuf_close(ZestIO* f);
IV ZestIOBuf_flush(ZestIO* f);
IV ZestIOBuf_fill(ZestIO* f);
// Refills the buffer behind its `keep` unconsumed bytes, which move to
// its start; 0 when bytes came, -1 at end of input or on error.
IV ZestIOBuf_refill_keeping(ZestIO* f, size_t keep);
STDCHAR* ZestIOBuf_get_base(ZestIO* f);
ssize_t ZestIOBuf_bufsiz(ZestIO* f);
STDCHAR* ZestIOBuf_get_ptr(ZestIO* f);
ssize_t ZestIOBuf_get_cnt(ZestIO* f);
void ZestIOBuf_set_ptrcnt(ZestIO* f, STDCHAR* ptr, ssize_t cnt);

// The descriptor layer's own set-up of an open descriptor.
void ZestIOUnix_setfd(ZestIO* f, int fd, int imode);
int ZestIOUnix_oflags(const char* mode);
