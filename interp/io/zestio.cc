// The handle table, pushing and popping layers, the generic entry points
// that forward to the top layer, the base operations, descriptor counts,
// the standard streams and shutdown.
#include "io/zestio.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "driver/lifecycle.h"
#include "driver/util.h"
#include "io/io_record.h"
#include "io/layers.h"
#include "format/sv_printf.h"
#include "runtime/errors.h"

// Each chunk of the table holds 64 slots. Slot 0's next field links to the following chunk, and
// slots 1 to 63 are handles. A slot is in use exactly when its next field, the handle's top layer,
// is non-null.
ZestIOl* ZS_zestio = nullptr;
// One count per descriptor, indexed by the descriptor number, of how many users it has. It grows
// in steps of 16 and is freed only by ZestIO_teardown.
int* ZS_zestio_fd_refcnt = nullptr;
int ZS_zestio_fd_refcnt_size = 0;

namespace {

constexpr int kChunkSlots = 64;

// A slot's address serves as the handle. Dereferencing it reads the same field that each_handle
// tests as chunk[i].next, so pushing a layer is what marks the slot used.
ZestIO* slot_handle(ZestIOl* chunk, int i) { return reinterpret_cast<ZestIO*>(&chunk[i]); }
ZestIOl* next_chunk(ZestIOl* chunk) { return chunk[0].next; }

// Calls `fn` on every handle in use.
template <typename Fn>
void each_handle(Fn fn) {
  for (ZestIOl* chunk = ZS_zestio; chunk; chunk = next_chunk(chunk))
    for (int i = 1; i < kChunkSlots; ++i)
      if (chunk[i].next) fn(slot_handle(chunk, i));
}

void set_errno(int err) { errno = err; }

}  // namespace

// ---------------------------------------------------------------------------
// The table

ZestIO* ZestIO_allocate() {
  // last follows the chain of chunk links so that a new chunk can be appended at the tail when
  // every slot is taken.
  ZestIOl** last = &ZS_zestio;
  for (ZestIOl* chunk = ZS_zestio; chunk; chunk = next_chunk(chunk)) {
    for (int i = 1; i < kChunkSlots; ++i) {
      if (!chunk[i].next) {
        // A slot freed earlier may still hold old fields, so it is cleared. Its head then points
        // back at the slot itself, and layers pushed later inherit that head.
        memset(&chunk[i], 0, sizeof(ZestIOl));
        chunk[i].head = slot_handle(chunk, i);
        return slot_handle(chunk, i);
      }
    }
    last = &chunk[0].next;
  }
  // No free slot was found, so a zeroed chunk is appended. Slot 1 is returned because slot 0 is
  // the link. The slot still counts as free until a layer is pushed on it.
  ZestIOl* chunk = Zest_new_zeroed<ZestIOl>(kChunkSlots);
  *last = chunk;
  chunk[1].head = slot_handle(chunk, 1);
  return slot_handle(chunk, 1);
}

ZestIO* ZestIO_push(ZestIO* f, const ZestIO_funcs* tab, const char* mode, SV* arg) {
  // fsize guards against a function table built for a different layout of ZestIO_funcs. Either
  // mismatch croaks instead of calling through wrong offsets.
  if (tab->fsize != sizeof(ZestIO_funcs))
    Zest_croak("%s (%lu) does not match %s (%lu)", "ZestIO layer function table size", (unsigned long)tab->fsize,
               "size expected by this zest", (unsigned long)sizeof(ZestIO_funcs));
  if (tab->size == 0) {
    // A pseudo-layer acts when pushed and leaves nothing behind.
    if (f && tab->pushed && tab->pushed(f, mode, arg, tab) != 0) return nullptr;
    return f;
  }
  if (tab->size < sizeof(ZestIOl))
    Zest_croak("%s (%lu) smaller than %s (%lu)", "ZestIO layer instance size", (unsigned long)tab->size,
               "size expected by this zest", (unsigned long)sizeof(ZestIOl));
  if (!f) return nullptr;
  // The new layer is zero-filled and goes on top, with the old top below it. Its head comes from
  // that layer, or is the handle itself when the stack was empty. For example, crlf pushed over
  // unix gets unix's head.
  ZestIOl* l = static_cast<ZestIOl*>(Zest_safesyscalloc(1, tab->size));
  l->next = *f;
  l->tab = tab;
  l->head = *f ? (*f)->head : f;
  *f = l;
  // When the pushed hook refuses, the half-made layer is popped again, which runs its popped hook,
  // and the caller gets null.
  if (tab->pushed && tab->pushed(f, mode, arg, tab) != 0) {
    ZestIO_pop(f);
    return nullptr;
  }
  return f;
}

// popped runs while the layer is still linked, so it can reach the layers below through f.
void ZestIO_pop(ZestIO* f) {
  ZestIOl* l = *f;
  if (!l) return;
  if (l->tab && l->tab->popped) l->tab->popped(f);
  // A popped operation may have removed the layer itself.
  if (*f != l) return;
  *f = l->next;
  Zest_safesysfree(l);
}

// ---------------------------------------------------------------------------
// Generic entry points

#define ZESTIO_FORWARD(f, op, fail, ...)  \
  do {                                    \
    if (!ZestIOValid(f)) {                \
      set_errno(EBADF);                   \
      return fail;                        \
    }                                     \
    if (!(*f)->tab->op) {                 \
      set_errno(EINVAL);                  \
      return fail;                        \
    }                                     \
    return (*f)->tab->op(__VA_ARGS__);    \
  } while (0)

// Each entry point below calls the top layer's operation. An invalid handle sets EBADF, and a
// layer without that operation sets EINVAL. Either way the given failure value is returned, -1 or
// null.
ssize_t Zest_ZestIO_read(ZestIO* f, void* buf, size_t count) { ZESTIO_FORWARD(f, read, -1, f, buf, count); }
ssize_t Zest_ZestIO_write(ZestIO* f, const void* buf, size_t count) {
  ZESTIO_FORWARD(f, write, -1, f, buf, count);
}
ssize_t Zest_ZestIO_unread(ZestIO* f, const void* buf, size_t count) {
  ZESTIO_FORWARD(f, unread, -1, f, buf, count);
}
int Zest_ZestIO_seek(ZestIO* f, Off_t offset, int whence) { ZESTIO_FORWARD(f, seek, -1, f, offset, whence); }
Off_t Zest_ZestIO_tell(ZestIO* f) { ZESTIO_FORWARD(f, tell, -1, f); }
int Zest_ZestIO_fill(ZestIO* f) { ZESTIO_FORWARD(f, fill, -1, f); }
int Zest_ZestIO_fileno(ZestIO* f) { ZESTIO_FORWARD(f, fileno, -1, f); }

int Zest_ZestIO_flush(ZestIO* f) {
  // A null handle flushes every handle in the table. All of them are tried even after one fails,
  // and the result is -1 if any failed.
  if (!f) {
    int code = 0;
    each_handle([&code](ZestIO* h) {
      if ((*h)->tab->flush && (*h)->tab->flush(h) != 0) code = -1;
    });
    return code;
  }
  if (!*f) {
    set_errno(EBADF);
    return -1;
  }
  // A layer without a flush operation passes the call down.
  while (*f && !(*f)->tab->flush) f = ZestIONext(f);
  // No layer down the stack has a flush operation, so there is nothing to do and the call
  // succeeds.
  return *f ? (*f)->tab->flush(f) : 0;
}

int Zest_ZestIO_eof(ZestIO* f) {
  // An invalid handle, or a layer without the operation, reads as both at end and in error. Loops
  // that test these then stop.
  if (!ZestIOValid(f)) {
    set_errno(EBADF);
    return 1;
  }
  return (*f)->tab->eof ? (*f)->tab->eof(f) : 1;
}

int Zest_ZestIO_error(ZestIO* f) {
  if (!ZestIOValid(f)) {
    set_errno(EBADF);
    return 1;
  }
  return (*f)->tab->error ? (*f)->tab->error(f) : 1;
}

void Zest_ZestIO_clearerr(ZestIO* f) {
  if (ZestIOValid(f) && (*f)->tab->clearerr) (*f)->tab->clearerr(f);
}

void Zest_ZestIO_setlinebuf(ZestIO* f) {
  if (ZestIOValid(f) && (*f)->tab->setlinebuf) (*f)->tab->setlinebuf(f);
}

int Zest_ZestIO_close(ZestIO* f) {
  if (!ZestIOValid(f)) {
    set_errno(EBADF);
    return -1;
  }
  // Every layer is popped even when close fails or is missing. A missing close yields -1 but still
  // frees the stack.
  int code = (*f)->tab->close ? static_cast<int>((*f)->tab->close(f)) : -1;
  // A handler run inside close may already have emptied the handle.
  while (*f) ZestIO_pop(f);
  return code;
}

STDCHAR* Zest_ZestIO_get_base(ZestIO* f) { ZESTIO_FORWARD(f, get_base, nullptr, f); }
ssize_t Zest_ZestIO_get_bufsiz(ZestIO* f) { ZESTIO_FORWARD(f, bufsiz, -1, f); }
STDCHAR* Zest_ZestIO_get_ptr(ZestIO* f) { ZESTIO_FORWARD(f, get_ptr, nullptr, f); }
ssize_t Zest_ZestIO_get_cnt(ZestIO* f) { ZESTIO_FORWARD(f, get_cnt, -1, f); }

void Zest_ZestIO_set_ptrcnt(ZestIO* f, STDCHAR* ptr, ssize_t cnt) {
  if (ZestIOValid(f) && (*f)->tab->set_ptrcnt) (*f)->tab->set_ptrcnt(f, ptr, cnt);
}

// A null pointer asks the layer to change only the count. What it makes of that is up to the
// layer.
void Zest_ZestIO_set_cnt(ZestIO* f, ssize_t cnt) {
  if (!ZestIOValid(f) || !(*f)->tab->set_ptrcnt) return;
  (*f)->tab->set_ptrcnt(f, nullptr, cnt);
}

// Each capability query answers false for an invalid handle, and looks only at the top layer's
// table or flags.
bool ZestIO_fast_gets(ZestIO* f) { return ZestIOValid(f) && ((*f)->flags & LF_FASTGETS); }
bool ZestIO_has_base(ZestIO* f) { return ZestIOValid(f) && (*f)->tab->get_base; }
bool ZestIO_has_cntptr(ZestIO* f) { return ZestIOValid(f) && (*f)->tab->get_ptr && (*f)->tab->get_cnt; }
bool ZestIO_canset_cnt(ZestIO* f) { return ZestIOValid(f) && (*f)->tab->set_ptrcnt; }
bool ZestIO_isutf8(ZestIO* f) { return ZestIOValid(f) && ((*f)->flags & LF_UTF8); }

// The errno is kept in the top layer's err field, so a later call can put it back after other
// calls have changed errno.
void Zest_ZestIO_save_errno(ZestIO* f) {
  if (ZestIOValid(f)) (*f)->err = errno;
}
void Zest_ZestIO_restore_errno(ZestIO* f) {
  if (ZestIOValid(f)) errno = (*f)->err;
}

// ---------------------------------------------------------------------------
// Base operations

IV ZestIOBase_pushed(ZestIO* f, const char* mode, SV*, const ZestIO_funcs* tab) {
  ZestIOl* l = *f;
  const U32 keep = LF_EOF | LF_ERROR | LF_CRLF | LF_UTF8;
  // The mask is ~(access, EOF, ERROR) | keep. EOF and ERROR are in keep, so only CANREAD,
  // CANWRITE, TRUNCATE and APPEND are cleared. EOF, ERROR, CRLF and UTF8 survive a push.
  l->flags &= ~(LF_CANREAD | LF_CANWRITE | LF_TRUNCATE | LF_APPEND | LF_EOF | LF_ERROR) | keep;
  if (tab && tab->set_ptrcnt) l->flags |= LF_FASTGETS;
  // A null mode, as ZestIOBase_dup passes, copies the access flags of the layer below.
  if (!mode) {
    if (l->next) l->flags |= l->next->flags & (LF_CANREAD | LF_CANWRITE | LF_TRUNCATE | LF_APPEND);
    return 0;
  }
  if (*mode == '#' || *mode == 'I') ++mode;
  switch (*mode++) {
    case 'r':
      l->flags |= LF_CANREAD;
      break;
    case 'w':
      l->flags |= LF_CANWRITE | LF_TRUNCATE;
      break;
    case 'a':
      l->flags |= LF_CANWRITE | LF_APPEND;
      break;
    default:
      set_errno(EINVAL);
      return -1;
  }
  for (; *mode; ++mode) {
    switch (*mode) {
      case 'b':
        l->flags &= ~LF_CRLF;
        break;
      case 't':
        l->flags |= LF_CRLF;
        break;
      case '+':
        l->flags |= LF_CANREAD | LF_CANWRITE;
        break;
      default:
        set_errno(EINVAL);
        return -1;
    }
  }
  return 0;
}

IV ZestIOBase_popped(ZestIO*) { return 0; }

IV ZestIOBase_binmode(ZestIO* f) {
  // A layer of the raw kind stays and only drops UTF8. Any other layer removes itself. Either way
  // the result is 0.
  if ((*f)->tab->kind & LK_RAW) {
    (*f)->flags &= ~LF_UTF8;
  } else {
    ZestIO_pop(f);
  }
  return 0;
}

SV* ZestIOBase_getarg(ZestIO*) { return nullptr; }

// The descriptor belongs to the layers below. With nothing below, the result is -1.
IV ZestIOBase_fileno(ZestIO* f) { return ZestIOValid(ZestIONext(f)) ? Zest_ZestIO_fileno(ZestIONext(f)) : -1; }

// The layers below `o` are on `f` already; this one takes its mode from them.
ZestIO* ZestIOBase_dup(ZestIO* f, ZestIO* o, int) {
  // Access flags are not copied: the null mode makes ZestIOBase_pushed take them from the layers
  // below. The reference from getarg is released after the push.
  SV* arg = (*o)->tab->getarg ? (*o)->tab->getarg(o) : nullptr;
  ZestIO* pushed = ZestIO_push(f, (*o)->tab, nullptr, arg);
  SvREFCNT_dec(arg);
  if (pushed) (*f)->flags |= (*o)->flags & (LF_UTF8 | LF_CRLF | LF_LINEBUF | LF_UNBUF);
  return pushed;
}

ssize_t ZestIOBase_read(ZestIO* f, void* vbuf, size_t count) {
  STDCHAR* buf = static_cast<STDCHAR*>(vbuf);
  // A handle not opened for reading records EBADF on the layer, and 0 bytes come back.
  if (!((*f)->flags & LF_CANREAD)) {
    ZestIOBase_fail(f, EBADF);
    return 0;
  }
  size_t done = 0;
  // Buffered bytes are copied first, then fill is asked for more. For example, with count 10 and 4
  // buffered, 4 are copied, fill runs, and 6 more are taken. A failing fill ends the loop with a
  // short count.
  while (done < count) {
    ssize_t avail = Zest_ZestIO_get_cnt(f);
    if (avail > 0) {
      size_t take = static_cast<size_t>(avail) < count - done ? static_cast<size_t>(avail) : count - done;
      STDCHAR* ptr = Zest_ZestIO_get_ptr(f);
      memcpy(buf + done, ptr, take);
      Zest_ZestIO_set_ptrcnt(f, ptr + take, avail - static_cast<ssize_t>(take));
      done += take;
      continue;
    }
    if (Zest_ZestIO_fill(f) != 0) break;
  }
  return static_cast<ssize_t>(done);
}

ssize_t ZestIOBase_unread(ZestIO* f, const void* vbuf, size_t count) {
  if (count == 0) return 0;
  // The pending layer's posn is set so that tell still reports the position before the bytes were
  // read. For example, tell 100 with 3 bytes gives posn 97.
  Off_t old = Zest_ZestIO_tell(f);
  // If the pending layer cannot be pushed, nothing is kept and 0 is returned.
  if (!ZestIO_push(f, &ZestIO_layer_pending, "r", nullptr)) return 0;
  ZestIOBuf* b = ZestIOSelf<ZestIOBuf>(f);
  b->buf = static_cast<STDCHAR*>(Zest_safesysmalloc(count));
  b->bufsiz = count;
  memcpy(b->buf, vbuf, count);
  b->ptr = b->buf;
  b->end = b->buf + count;
  b->posn = old >= 0 ? old - static_cast<Off_t>(count) : 0;
  b->flags |= LF_RDBUF;
  return static_cast<ssize_t>(count);
}

IV ZestIOBase_close(ZestIO* f) {
  IV code = 0;
  // A failed flush or a failed close below makes the result -1. The access and open flags are
  // cleared either way. The caller, Zest_ZestIO_close, then pops the layers.
  if (Zest_ZestIO_flush(f) != 0) code = -1;
  ZestIO* below = ZestIONext(f);
  if (ZestIOValid(below) && (*below)->tab->close && (*below)->tab->close(below) != 0) code = -1;
  (*f)->flags &= ~(LF_CANREAD | LF_CANWRITE | LF_OPEN);
  return code;
}

IV ZestIOBase_noop_ok(ZestIO*) { return 0; }
IV ZestIOBase_noop_fail(ZestIO*) { return -1; }
IV ZestIOBase_eof(ZestIO* f) { return ((*f)->flags & LF_EOF) != 0; }
IV ZestIOBase_error(ZestIO* f) { return ((*f)->flags & LF_ERROR) != 0; }

void ZestIOBase_clearerr(ZestIO* f) {
  // The flags are cleared on every layer of the stack, not only the top.
  for (ZestIOl* l = *f; l; l = l->next) l->flags &= ~(LF_ERROR | LF_EOF);
}

void ZestIOBase_setlinebuf(ZestIO* f) { (*f)->flags |= LF_LINEBUF; }

void ZestIOBase_flush_linebuf() {
  each_handle([](ZestIO* h) {
    // Only handles whose top layer is both line-buffered and writable are flushed.
    if (((*h)->flags & (LF_LINEBUF | LF_CANWRITE)) == (LF_LINEBUF | LF_CANWRITE)) Zest_ZestIO_flush(h);
  });
}

void ZestIOBase_fail(ZestIO* f, int err) {
  (*f)->flags |= LF_ERROR;
  (*f)->err = err;
  errno = err;
}

ZestIO* ZestIOBase_open_below(const ZestIO_funcs* self, ZestIO_list_t* layers, IV n, const char* mode, int fd,
                              int imode, int perm, ZestIO* old, int narg, SV** args) {
  IV below = n - 1;
  while (below >= 0 && !layers->array[below].funcs->open) --below;
  if (below < 0) {
    set_errno(EINVAL);
    return nullptr;
  }
  const ZestIO_funcs* tab = layers->array[below].funcs;
  ZestIO* f = tab->open(tab, layers, below, mode, fd, imode, perm, old, narg, args);
  if (!f) return nullptr;
  // Layers between the opener and this one go on first.
  if (ZestIO_apply_layera(f, mode, layers, below + 1, n) != 0 || !ZestIO_push(f, self, mode, layers->array[n].arg)) {
    // A failure after the opener succeeded closes the whole handle, so a partly built stack is not
    // returned.
    Zest_ZestIO_close(f);
    return nullptr;
  }
  return f;
}

// ---------------------------------------------------------------------------
// Descriptor counts

void ZestIOUnix_refcnt_inc(int fd) {
  if (fd < 0) Zest_croak("refcnt_inc: fd %d < 0\n", fd);
  if (fd >= ZS_zestio_fd_refcnt_size) {
    // The array grows to the next multiple of 16 above fd, for example fd 20 gives 32 and fd 0
    // gives 16. The new entries are zeroed.
    int newsize = (fd + 16) & ~15;
    ZS_zestio_fd_refcnt = Zest_renew_array(ZS_zestio_fd_refcnt, newsize);
    memset(ZS_zestio_fd_refcnt + ZS_zestio_fd_refcnt_size, 0,
           sizeof(int) * static_cast<size_t>(newsize - ZS_zestio_fd_refcnt_size));
    ZS_zestio_fd_refcnt_size = newsize;
  }
  int count = ++ZS_zestio_fd_refcnt[fd];
  // A count that is not positive after the increment means the count had wrapped or was corrupt.
  if (count <= 0) Zest_croak("refcnt_inc: fd %d: %d <= 0\n", fd, count);
}

int ZestIOUnix_refcnt_dec(int fd) {
  if (fd < 0) Zest_croak("refcnt_dec: fd %d < 0\n", fd);
  if (fd >= ZS_zestio_fd_refcnt_size)
    Zest_croak("refcnt_dec: fd %d >= refcnt_size %d\n", fd, ZS_zestio_fd_refcnt_size);
  // The remaining count is returned, so 0 tells the caller that the last user is gone. Going below
  // zero croaks.
  int count = --ZS_zestio_fd_refcnt[fd];
  if (count < 0) Zest_croak("refcnt_dec: fd %d: %d <= 0\n", fd, count + 1);
  return count;
}

int ZestIOUnix_refcnt(int fd) {
  if (fd < 0) Zest_croak("refcnt: fd %d < 0\n", fd);
  if (fd >= ZS_zestio_fd_refcnt_size) Zest_croak("refcnt: fd %d >= refcnt_size %d\n", fd, ZS_zestio_fd_refcnt_size);
  int count = ZS_zestio_fd_refcnt[fd];
  // Asking for a descriptor that has no count is a fatal error, not a 0 result.
  if (count <= 0) Zest_croak("refcnt: fd %d: %d <= 0\n", fd, count);
  return count;
}

// ---------------------------------------------------------------------------
// Standard streams and shutdown

void ZestIO_init() {}

namespace {

// At the end of the program: standard output first, with a failure
// reported and turned into a failing status, then every other handle.
void flush_at_exit(void*) {
  // After ZestIO_cleanup has freed the table there is nothing to flush.
  if (!ZS_zestio) return;
  // Layers of the destruct kind are flushed and popped first, so their output reaches the layers
  // below before those are flushed.
  ZestIO_destruct();
  ZestIO* out = Zest_ZestIO_stdout();
  if (*out && Zest_ZestIO_flush(out) != 0) {
    dprintf(Zest_stderr_fd(), "Unable to flush stdout: %s", strerror(errno));
    // A flush failure only sets the status when no other exit status was already set.
    if (ZS_statusvalue == 0) ZS_statusvalue = 1;
  }
  Zest_ZestIO_flush(nullptr);
}

}  // namespace

void ZestIO_stdstreams() {
  // The early return means the table is made, and the exit handler registered, only once.
  if (ZS_zestio) return;
  ZS_zestio = Zest_new_zeroed<ZestIOl>(kChunkSlots);
  Zest_call_atexit(flush_at_exit, nullptr);
  // The accessors below return slots 1, 2 and 3 of the first chunk. These three opens, in this
  // order, are therefore the first handles made.
  ZestIO_fdopen(0, "Ir");
  ZestIO_fdopen(1, "Iw");
  ZestIO_fdopen(2, "Iw");
}

ZestIO* Zest_ZestIO_stdin() {
  if (!ZS_zestio) ZestIO_stdstreams();
  return slot_handle(ZS_zestio, 1);
}
ZestIO* Zest_ZestIO_stdout() {
  if (!ZS_zestio) ZestIO_stdstreams();
  return slot_handle(ZS_zestio, 2);
}
ZestIO* Zest_ZestIO_stderr() {
  if (!ZS_zestio) ZestIO_stdstreams();
  return slot_handle(ZS_zestio, 3);
}

void ZestIO_destruct() {
  each_handle([](ZestIO* h) {
    // After a pop, l stays where it is so that the layer now in that position is tested. Otherwise
    // l moves down.
    for (ZestIO* l = h; *l;) {
      if ((*l)->tab->kind & LK_DESTRUCT) {
        Zest_ZestIO_flush(l);
        ZestIO_pop(l);
      } else {
        l = ZestIONext(l);
      }
    }
  });
}

void ZestIO_cleanup() {
  // While every handle closes, an extra count is held on descriptors 0 to 2, then released. This
  // is done only when the count array already covers them.
  bool have_std = ZS_zestio_fd_refcnt_size > 2;
  if (have_std)
    for (int fd = 0; fd <= 2; ++fd) ZestIOUnix_refcnt_inc(fd);
  each_handle([](ZestIO* h) { Zest_ZestIO_close(h); });
  if (have_std)
    for (int fd = 0; fd <= 2; ++fd) ZestIOUnix_refcnt_dec(fd);
  for (ZestIOl* chunk = ZS_zestio; chunk;) {
    ZestIOl* next = next_chunk(chunk);
    Zest_safesysfree(chunk);
    chunk = next;
  }
  ZS_zestio = nullptr;
  ZestIO_list_free(ZS_known_layers);
  ZS_known_layers = nullptr;
  ZestIO_list_free(ZS_def_layerlist);
  ZS_def_layerlist = nullptr;
  Zest_io_free_records();
}

void ZestIO_teardown() {
  Zest_safesysfree(ZS_zestio_fd_refcnt);
  ZS_zestio_fd_refcnt = nullptr;
  ZS_zestio_fd_refcnt_size = 0;
}

// ---------------------------------------------------------------------------
// Character and formatted output helpers

int ZestIO_getc(ZestIO* f) {
  unsigned char ch;
  // The byte is read as unsigned, so 0xFF comes back as 255 and never as EOF.
  return Zest_ZestIO_read(f, &ch, 1) == 1 ? ch : EOF;
}

int ZestIO_ungetc(ZestIO* f, int ch) {
  if (ch == EOF) return EOF;
  unsigned char byte = static_cast<unsigned char>(ch);
  // Each pushed-back byte goes through unread, which pushes a pending layer holding it.
  return Zest_ZestIO_unread(f, &byte, 1) == 1 ? ch : EOF;
}

int ZestIO_putc(ZestIO* f, int ch) {
  unsigned char byte = static_cast<unsigned char>(ch);
  return Zest_ZestIO_write(f, &byte, 1) == 1 ? ch : EOF;
}

int ZestIO_puts(ZestIO* f, const char* s) { return static_cast<int>(Zest_ZestIO_write(f, s, strlen(s))); }

int ZestIO_vprintf(ZestIO* f, const char* fmt, va_list args) {
  SV* text = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  va_list copy;
  // The caller's va_list is copied, so it stays usable after formatting. The result is the write's
  // byte count, or -1.
  va_copy(copy, args);
  Zest_sv_vcatpvfn(text, fmt, strlen(fmt), &copy, nullptr, 0, nullptr);
  va_end(copy);
  return static_cast<int>(Zest_ZestIO_write(f, SvPVX(text), SvCUR(text)));
}

int ZestIO_printf(ZestIO* f, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = ZestIO_vprintf(f, fmt, args);
  va_end(args);
  return n;
}

int ZestIO_stdoutf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = ZestIO_vprintf(Zest_ZestIO_stdout(), fmt, args);
  va_end(args);
  return n;
}

void ZestIO_rewind(ZestIO* f) {
  Zest_ZestIO_seek(f, 0, SEEK_SET);
  Zest_ZestIO_clearerr(f);
}

// A position is kept as the bytes of the offset in a string value.
int ZestIO_getpos(ZestIO* f, SV* pos) {
  Off_t offset = Zest_ZestIO_tell(f);
  // A failed tell stores nothing and reports -1.
  if (offset < 0) return -1;
  Zest_sv_setpvn(pos, reinterpret_cast<const char*>(&offset), sizeof offset);
  return 0;
}

int ZestIO_setpos(ZestIO* f, SV* pos) {
  STRLEN len;
  const char* bytes = pos && SvOK(pos) ? SvPV(pos, &len) : nullptr;
  // An undefined value, or a string whose length is not that of an offset, is rejected with
  // EINVAL. memcpy copies the bytes, since the string buffer may not be aligned for Off_t.
  if (!bytes || len != sizeof(Off_t)) {
    errno = EINVAL;
    return -1;
  }
  Off_t offset;
  memcpy(&offset, bytes, sizeof offset);
  return Zest_ZestIO_seek(f, offset, SEEK_SET);
}
