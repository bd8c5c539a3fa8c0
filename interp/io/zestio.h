// The stream library: every handle is a stack of layers, each layer a
// record whose behaviour comes from a read-only table of functions.  The
// bottom layer talks to a descriptor ("unix"), a buffer ("zestio") sits on
// top by default, and further layers translate line ends ("crlf") or mark
// text as UTF-8.  See docs/interp-io.md.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "values/sv.h"

typedef int64_t Off_t;
typedef char STDCHAR;
struct ZestIOl;
struct ZestIO_funcs;
struct ZestIO_list_t;
// A handle is a `ZestIO*`: the address of a slot in the handle table whose
// first word points to the top layer (null for a free slot).  Inside a
// layer operation, `f` is the word that points to that layer, so
// `ZestIONext(f)` is the handle of the layer below.
typedef ZestIOl* ZestIO;

// Layer flags.
enum : U32 {
  LF_EOF = 0x100,
  LF_CANWRITE = 0x200,
  LF_CANREAD = 0x400,
  LF_ERROR = 0x800,
  LF_TRUNCATE = 0x1000,
  LF_APPEND = 0x2000,
  LF_CRLF = 0x4000,
  LF_UTF8 = 0x8000,
  LF_UNBUF = 0x10000,
  LF_WRBUF = 0x20000,
  LF_RDBUF = 0x40000,
  LF_LINEBUF = 0x80000,
  LF_TEMP = 0x100000,
  LF_OPEN = 0x200000,
  LF_FASTGETS = 0x400000,
  LF_TTY = 0x800000,
};

// Kind bits of a layer type.
enum : U32 {
  LK_RAW = 0x1,
  LK_BUFFERED = 0x2,
  LK_CANCRLF = 0x4,
  LK_FASTGETS = 0x8,
  LK_DUMMY = 0x10,
  LK_UTF8 = 0x8000,
  LK_DESTRUCT = 0x10000,
  LK_MULTIARG = 0x20000,
};

// Warning categories of the stream layer and the file operations.
enum : U32 {
  WARN_IO = 5,
  WARN_CLOSED = 6,
  WARN_LAYER = 8,
  WARN_NEWLINE = 9,
  WARN_UNOPENED = 11,
  WARN_UTF8 = 44,
};

// What every layer instance begins with.
struct ZestIOl {
  ZestIOl* next;             // the layer below, null at the bottom
  const ZestIO_funcs* tab;   // the layer type
  U32 flags;                 // LF_*
  int err;                   // errno of the last failure
  ZestIO* head;              // the handle slot
};

struct ZestIO_funcs {
  size_t fsize;  // sizeof(ZestIO_funcs): tables of another layout are refused
  const char* name;
  size_t size;  // instance size; 0 for pseudo-layers
  U32 kind;
  IV (*pushed)(ZestIO* f, const char* mode, SV* arg, const ZestIO_funcs* tab);
  IV (*popped)(ZestIO* f);
  ZestIO* (*open)(const ZestIO_funcs* tab, ZestIO_list_t* layers, IV n, const char* mode, int fd, int imode,
                  int perm, ZestIO* old, int narg, SV** args);
  IV (*binmode)(ZestIO* f);
  SV* (*getarg)(ZestIO* f);
  IV (*fileno)(ZestIO* f);
  ZestIO* (*dup)(ZestIO* f, ZestIO* o, int flags);
  ssize_t (*read)(ZestIO* f, void* buf, size_t count);
  ssize_t (*unread)(ZestIO* f, const void* buf, size_t count);
  ssize_t (*write)(ZestIO* f, const void* buf, size_t count);
  IV (*seek)(ZestIO* f, Off_t offset, int whence);
  Off_t (*tell)(ZestIO* f);
  IV (*close)(ZestIO* f);
  IV (*flush)(ZestIO* f);
  IV (*fill)(ZestIO* f);
  IV (*eof)(ZestIO* f);
  IV (*error)(ZestIO* f);
  void (*clearerr)(ZestIO* f);
  void (*setlinebuf)(ZestIO* f);
  STDCHAR* (*get_base)(ZestIO* f);
  ssize_t (*bufsiz)(ZestIO* f);
  STDCHAR* (*get_ptr)(ZestIO* f);
  ssize_t (*get_cnt)(ZestIO* f);
  void (*set_ptrcnt)(ZestIO* f, STDCHAR* ptr, ssize_t cnt);
};

// A counted list of (layer type, argument) pairs.
struct ZestIO_pair_t {
  const ZestIO_funcs* funcs;
  SV* arg;
};
struct ZestIO_list_t {
  IV refcnt;
  IV cur;
  IV len;
  ZestIO_pair_t* array;
};

inline ZestIO* ZestIONext(ZestIO* f) { return &(*f)->next; }
inline bool ZestIOValid(ZestIO* f) { return f && *f; }

// The handle table, the descriptor counts and the layer lists.
extern ZestIOl* ZS_zestio;
extern int* ZS_zestio_fd_refcnt;
extern int ZS_zestio_fd_refcnt_size;
extern ZestIO_list_t* ZS_known_layers;
extern ZestIO_list_t* ZS_def_layerlist;

// The built-in layer types.
extern const ZestIO_funcs ZestIO_layer_unix;
extern const ZestIO_funcs ZestIO_layer_raw;
extern const ZestIO_funcs ZestIO_layer_zestio;
extern const ZestIO_funcs ZestIO_layer_stdio;
extern const ZestIO_funcs ZestIO_layer_crlf;
extern const ZestIO_funcs ZestIO_layer_utf8;
extern const ZestIO_funcs ZestIO_layer_pop;
extern const ZestIO_funcs ZestIO_layer_bytes;
extern const ZestIO_funcs ZestIO_layer_pending;

// Opening.
ZestIO* ZestIO_allocate();
ZestIO* ZestIO_openn(const char* layers, const char* mode, int fd, int imode, int perm, ZestIO* f, int narg,
                     SV** args);
ZestIO* ZestIO_open(const char* path, const char* mode);
ZestIO* ZestIO_fdopen(int fd, const char* mode);
ZestIO* ZestIO_reopen(const char* path, const char* mode, ZestIO* f);
ZestIO* ZestIO_tmpfile();
// A new handle on a duplicate of `o`'s descriptor (or on the same one,
// with `reuse_fd`), carrying `o`'s layers.
ZestIO* ZestIO_fdupopen(ZestIO* o, bool reuse_fd);

// Generic entry points: each forwards to the top layer.
ssize_t Zest_ZestIO_read(ZestIO* f, void* buf, size_t count);
ssize_t Zest_ZestIO_write(ZestIO* f, const void* buf, size_t count);
ssize_t Zest_ZestIO_unread(ZestIO* f, const void* buf, size_t count);
int Zest_ZestIO_seek(ZestIO* f, Off_t offset, int whence);
Off_t Zest_ZestIO_tell(ZestIO* f);
// A null handle flushes every handle.
int Zest_ZestIO_flush(ZestIO* f);
int Zest_ZestIO_fill(ZestIO* f);
int Zest_ZestIO_eof(ZestIO* f);
int Zest_ZestIO_error(ZestIO* f);
void Zest_ZestIO_clearerr(ZestIO* f);
int Zest_ZestIO_close(ZestIO* f);
int Zest_ZestIO_fileno(ZestIO* f);
void Zest_ZestIO_setlinebuf(ZestIO* f);
STDCHAR* Zest_ZestIO_get_base(ZestIO* f);
ssize_t Zest_ZestIO_get_bufsiz(ZestIO* f);
STDCHAR* Zest_ZestIO_get_ptr(ZestIO* f);
ssize_t Zest_ZestIO_get_cnt(ZestIO* f);
void Zest_ZestIO_set_cnt(ZestIO* f, ssize_t cnt);
void Zest_ZestIO_set_ptrcnt(ZestIO* f, STDCHAR* ptr, ssize_t cnt);
bool ZestIO_fast_gets(ZestIO* f);
bool ZestIO_has_base(ZestIO* f);
bool ZestIO_has_cntptr(ZestIO* f);
bool ZestIO_canset_cnt(ZestIO* f);
bool ZestIO_isutf8(ZestIO* f);

int ZestIO_getc(ZestIO* f);
int ZestIO_ungetc(ZestIO* f, int ch);
int ZestIO_putc(ZestIO* f, int ch);
int ZestIO_puts(ZestIO* f, const char* s);
int ZestIO_printf(ZestIO* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int ZestIO_vprintf(ZestIO* f, const char* fmt, va_list args);
int ZestIO_stdoutf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ZestIO_rewind(ZestIO* f);
int ZestIO_getpos(ZestIO* f, SV* pos);
int ZestIO_setpos(ZestIO* f, SV* pos);
// The C library stream behind a handle, and a handle for a C stream.
ZestIO* ZestIO_importFILE(FILE* stdio, const char* mode);
FILE* ZestIO_exportFILE(ZestIO* f, const char* mode);
FILE* ZestIO_findFILE(ZestIO* f);
void ZestIO_releaseFILE(ZestIO* f, FILE* stdio);

ZestIO* Zest_ZestIO_stdin();
ZestIO* Zest_ZestIO_stdout();
ZestIO* Zest_ZestIO_stderr();
void Zest_ZestIO_save_errno(ZestIO* f);
void Zest_ZestIO_restore_errno(ZestIO* f);

// Layers.
ZestIO* ZestIO_push(ZestIO* f, const ZestIO_funcs* tab, const char* mode, SV* arg);
void ZestIO_pop(ZestIO* f);
int ZestIO_apply_layers(ZestIO* f, const char* mode, const char* names);
int ZestIO_apply_layera(ZestIO* f, const char* mode, ZestIO_list_t* layers, IV n, IV max);
// Applies `names`, or pushes "raw" when there are none; true on success.
bool ZestIO_binmode(ZestIO* f, int iotype, int mode, const char* names);
void ZestIO_define_layer(const ZestIO_funcs* tab);
const ZestIO_funcs* ZestIO_find_layer(const char* name, STRLEN len, bool load);
int ZestIO_parse_layers(ZestIO_list_t* list, const char* names);
ZestIO_list_t* ZestIO_default_layers();
const ZestIO_funcs* ZestIO_default_layer(IV n);
ZestIO_list_t* ZestIO_resolve_layers(const char* layers, const char* mode, int narg, SV** args);
// The layer names of a handle from the bottom up (a new array), each
// followed by its argument in parentheses and, with `details`, its flags.
AV* ZestIO_get_layers(ZestIO* f, bool details);
const char* Zest_ZestIO_context_layers(const char* mode);
const char* ZestIO_modestr(ZestIO* f, char* buf);
// The open mode string of open(2) flags.
const char* ZestIO_intmode2str(int rawmode, char* mode, int* writing);

ZestIO_list_t* ZestIO_list_alloc();
void ZestIO_list_free(ZestIO_list_t* list);
void ZestIO_list_push(ZestIO_list_t* list, const ZestIO_funcs* funcs, SV* arg);

// Descriptor reference counts.
void ZestIOUnix_refcnt_inc(int fd);
int ZestIOUnix_refcnt_dec(int fd);
int ZestIOUnix_refcnt(int fd);

// Lifecycle: destruction start pops the LK_DESTRUCT layers; clean-up
// closes every handle but keeps descriptors 0 to 2 open; teardown frees
// the descriptor counts.
void ZestIO_init();
void ZestIO_stdstreams();
void ZestIO_destruct();
void ZestIO_cleanup();
void ZestIO_teardown();
