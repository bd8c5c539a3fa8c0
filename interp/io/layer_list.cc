// Layer lists: the known layer types, the default list (with the ZESTIO
// environment variable), parsing layer specifications such as
// ":crlf:utf8", applying them, and opening a handle through a list.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/util.h"
#include "io/layers.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/hints.h"

// Every layer type that a name in a layer specification can resolve to, kept in definition order.
// It is created on first use by ZestIO_define_layer or ZestIO_default_layers.
ZestIO_list_t* ZS_known_layers = nullptr;
// The default list, built once by ZestIO_default_layers and returned as is after that. Callers
// that keep it take a count on it, as ZestIO_resolve_layers does.
ZestIO_list_t* ZS_def_layerlist = nullptr;

namespace {

// Hint bits of a statement under which "open<" and "open>" of its hints
// hash name the default input and output layers.
constexpr U32 HINT_LEXICAL_IO_IN = 0x40000;
constexpr U32 HINT_LEXICAL_IO_OUT = 0x80000;

// ASCII-only tests that ignore the C locale: a layer name starts with a letter or underscore and
// goes on with letters, digits and underscores.
bool is_id_first(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word(char c) { return is_id_first(c) || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Builds a new list with the same entries. ZestIO_list_push takes a fresh count on each defined
// argument, so the copy and the source can be freed independently.
ZestIO_list_t* list_copy(const ZestIO_list_t* list) {
  ZestIO_list_t* copy = ZestIO_list_alloc();
  for (IV i = 0; i < list->cur; ++i) ZestIO_list_push(copy, list->array[i].funcs, list->array[i].arg);
  return copy;
}

// --- the pseudo-layers ------------------------------------------------------

IV raw_pushed(ZestIO* f, const char*, SV*, const ZestIO_funcs*) {
  // Flushes before any layer changes so that pending buffered data reach the layers below.
  if (!ZestIOValid(f)) return -1;
  Zest_ZestIO_flush(f);
  ZestIO* t = f;
  // Walks the stack from the top. A layer with a binmode hook is asked to turn binary (crlf's hook
  // pops itself), and a layer without one is popped. When the layer at t changes, t stays put so
  // the layer that moved up is examined next.
  while (*t) {
    ZestIOl* l = *t;
    if (l->tab->binmode) {
      if (l->tab->binmode(t) != 0) return -1;
    } else {
      ZestIO_pop(t);
    }
    // A layer that stayed is binary now; go below it.
    if (*t == l) t = ZestIONext(t);
  }
  // Fails when every layer was popped and the handle is left empty.
  return *f ? 0 : -1;
}

// Flushes first, then pops the layer at the top of f.
IV pop_pushed(ZestIO* f, const char*, SV*, const ZestIO_funcs*) {
  if (!ZestIOValid(f)) return -1;
  Zest_ZestIO_flush(f);
  ZestIO_pop(f);
  return 0;
}

// "utf8" marks the layer below as UTF-8 text, "bytes" takes the mark off.
IV utf8_pushed(ZestIO* f, const char*, SV*, const ZestIO_funcs* tab) {
  if (!ZestIOValid(f)) return -1;
  // The table decides the direction: "utf8" carries LK_UTF8 and sets the mark, while "bytes" lacks
  // it and clears it. Both layers share this function.
  if (tab->kind & LK_UTF8)
    (*f)->flags |= LF_UTF8;
  else
    (*f)->flags &= ~LF_UTF8;
  return 0;
}

// Builds a table for a layer that acts only when pushed. Its size is 0 and every hook but pushed
// is null, so ZestIO_openn never picks it as the opening layer.
constexpr ZestIO_funcs pseudo_layer(const char* name, U32 kind,
                                    IV (*pushed)(ZestIO*, const char*, SV*, const ZestIO_funcs*)) {
  return ZestIO_funcs{sizeof(ZestIO_funcs), name, 0, kind, pushed, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace

const ZestIO_funcs ZestIO_layer_raw = pseudo_layer("raw", LK_DUMMY, raw_pushed);
const ZestIO_funcs ZestIO_layer_utf8 = pseudo_layer("utf8", LK_DUMMY | LK_UTF8 | LK_MULTIARG, utf8_pushed);
const ZestIO_funcs ZestIO_layer_pop = pseudo_layer("pop", LK_DUMMY | LK_UTF8, pop_pushed);
const ZestIO_funcs ZestIO_layer_bytes = pseudo_layer("bytes", LK_DUMMY | LK_MULTIARG, utf8_pushed);

// ---------------------------------------------------------------------------
// Lists

ZestIO_list_t* ZestIO_list_alloc() {
  // The list starts zeroed, with no entries, no capacity and a null array. It holds one count,
  // owned by the caller.
  ZestIO_list_t* list = Zest_new_zeroed<ZestIO_list_t>(1);
  list->refcnt = 1;
  return list;
}

void ZestIO_list_free(ZestIO_list_t* list) {
  // Drops one count and accepts null. The arguments and storage are released only when the last
  // count goes.
  if (!list || --list->refcnt > 0) return;
  for (IV i = 0; i < list->cur; ++i) SvREFCNT_dec(list->array[i].arg);
  Zest_safesysfree(list->array);
  Zest_safesysfree(list);
}

void ZestIO_list_push(ZestIO_list_t* list, const ZestIO_funcs* funcs, SV* arg) {
  // When the list is full, capacity grows 0, 8, 16, 32 and so on. The array starts null, so the
  // first renew allocates it.
  if (list->cur >= list->len) {
    list->len = list->len ? list->len * 2 : 8;
    list->array = Zest_renew_array(list->array, static_cast<size_t>(list->len));
  }
  // A null or undefined argument is stored as null. Otherwise the list takes its own count, so
  // callers still release theirs, as ZestIO_parse_layers does.
  list->array[list->cur++] = {funcs, arg && SvOK(arg) ? SvREFCNT_inc(arg) : nullptr};
}

// Appends without checking for duplicates. ZestIO_find_layer returns the first match, so an
// earlier definition of a name wins.
void ZestIO_define_layer(const ZestIO_funcs* tab) {
  if (!ZS_known_layers) ZS_known_layers = ZestIO_list_alloc();
  ZestIO_list_push(ZS_known_layers, tab, nullptr);
}

// The third parameter is unused. The call to ZestIO_default_layers registers the built-in types
// before the first lookup. A match is exact and case sensitive over the whole name: "cr" with len
// 2 does not match "crlf", since 4 != 2.
const ZestIO_funcs* ZestIO_find_layer(const char* name, STRLEN len, bool) {
  if (!ZS_known_layers) ZestIO_default_layers();
  for (IV i = 0; i < ZS_known_layers->cur; ++i) {
    const ZestIO_funcs* tab = ZS_known_layers->array[i].funcs;
    if (strlen(tab->name) == len && memcmp(tab->name, name, len) == 0) return tab;
  }
  return nullptr;
}

// Appends one entry per name, left to right, and stops at the first error. Entries appended before
// the error stay, so the caller frees the list on failure. Null or empty text adds nothing and
// returns 0. Example: ":crlf:utf8" skips ':', adds crlf, skips ':', adds utf8 and returns 0.
int ZestIO_parse_layers(ZestIO_list_t* list, const char* names) {
  if (!names) return 0;
  const char* s = names;
  for (;;) {
    while (is_space(*s) || *s == ':') ++s;
    if (!*s) return 0;
    if (!is_id_first(*s)) {
      // Chooses a quote different from the offending character, so a ' is shown as "'" and any
      // other character c as 'c'.
      char q = *s == '\'' ? '"' : '\'';
      Zest_ck_warner(packWARN(WARN_LAYER), "Invalid separator character %c%c%c in ZestIO layer specification %s",
                     q, *s, q, s);
      errno = EINVAL;
      return -1;
    }
    const char* name = s;
    while (is_word(*s)) ++s;
    STRLEN len = static_cast<STRLEN>(s - name);
    const char* args = nullptr;
    STRLEN args_len = 0;
    // The text between balanced parentheses, without the outer pair, becomes the argument. Nesting
    // raises the depth, and a backslash skips the next character but stays in the text. Example:
    // "x(a(b)\)c)" gives name "x" and argument "a(b)\)c".
    if (*s == '(') {
      args = ++s;
      for (int depth = 1; depth > 0; ++s) {
        switch (*s) {
          case '\0':
            Zest_ck_warner(packWARN(WARN_LAYER), "Argument list not closed for ZestIO layer \"%.*s\"",
                           static_cast<int>(len), name);
            errno = EINVAL;
            return -1;
          case '(':
            ++depth;
            break;
          case ')':
            if (--depth == 0) args_len = static_cast<STRLEN>(s - args);
            break;
          case '\\':
            if (s[1]) ++s;
            break;
        }
      }
    }
    const ZestIO_funcs* tab = ZestIO_find_layer(name, len, true);
    if (!tab) {
      Zest_ck_warner(packWARN(WARN_LAYER), "Unknown ZestIO layer \"%.*s\"", static_cast<int>(len), name);
      errno = EINVAL;
      return -1;
    }
    // The argument is kept verbatim, with escapes not undone. The list takes its own count, so
    // this one is released right after the push.
    SV* arg = args ? Zest_newSVpvn(args, args_len) : nullptr;
    ZestIO_list_push(list, tab, arg);
    SvREFCNT_dec(arg);
  }
}

// Builds the list once and caches it. Built-in types are registered on the first call only if no
// type was defined before. The list always starts with unix, followed by either the ZESTIO layers
// or the zestio layer.
ZestIO_list_t* ZestIO_default_layers() {
  if (ZS_def_layerlist) return ZS_def_layerlist;
  if (!ZS_known_layers) {
    static const ZestIO_funcs* const builtin[] = {&ZestIO_layer_unix, &ZestIO_layer_raw,  &ZestIO_layer_zestio,
                                                  &ZestIO_layer_stdio, &ZestIO_layer_crlf, &ZestIO_layer_utf8,
                                                  &ZestIO_layer_pop,   &ZestIO_layer_bytes};
    for (const ZestIO_funcs* tab : builtin) ZestIO_define_layer(tab);
  }
  ZS_def_layerlist = ZestIO_list_alloc();
  ZestIO_list_push(ZS_def_layerlist, &ZestIO_layer_unix, nullptr);
  const char* env = getenv("ZESTIO");
  // A failure in ZESTIO is not reported here, and the entries parsed before it stay.
  if (env)
    ZestIO_parse_layers(ZS_def_layerlist, env);
  else
    ZestIO_list_push(ZS_def_layerlist, &ZestIO_layer_zestio, nullptr);
  // If ZESTIO added nothing, for example when it is empty or its first name is unknown, zestio is
  // pushed anyway. Either way the list ends with at least two entries.
  if (ZS_def_layerlist->cur <= 1) ZestIO_list_push(ZS_def_layerlist, &ZestIO_layer_zestio, nullptr);
  return ZS_def_layerlist;
}

// A negative n counts from the end. With unix, zestio, -1 gives zestio and -2 gives unix. Any
// index out of range falls back to zestio.
const ZestIO_funcs* ZestIO_default_layer(IV n) {
  ZestIO_list_t* list = ZestIO_default_layers();
  if (n < 0) n += list->cur;
  if (n < 0 || n >= list->cur) return &ZestIO_layer_zestio;
  return list->array[n].funcs;
}

const char* Zest_ZestIO_context_layers(const char* mode) {
  const COP* cop = ZS_curcop;
  // Returns null when there is no statement, no hints hash or no mode, or when the hint bit for
  // the direction is off.
  if (!cop || !cop->cop_hints_hash || !mode) return nullptr;
  if (*mode == '#' || *mode == 'I') ++mode;
  // A leading '#' or 'I' marker is skipped. Only 'r' without '+' counts as reading, so "rb" reads,
  // while "r+", "w" and "a" use the output setting.
  bool reading = *mode == 'r' && mode[1] != '+';
  U32 bit = reading ? HINT_LEXICAL_IO_IN : HINT_LEXICAL_IO_OUT;
  if (!(cop->cop_hints & bit)) return nullptr;
  SV* layers = Zest_refcounted_he_fetch_pvn(static_cast<const RefcountedHE*>(cop->cop_hints_hash),
                                            reading ? "open<" : "open>", 5, 0, 0);
  return layers && SvOK(layers) ? SvPV_nolen(layers) : nullptr;
}

// Returns a list that the caller must free, or null when parsing failed. A reference to an
// unblessed value as the first argument chooses a handler layer by its referent type, and that
// layer replaces the defaults. Explicit or lexical layers are then added on top of that base.
ZestIO_list_t* ZestIO_resolve_layers(const char* layers, const char* mode, int narg, SV** args) {
  if (!ZS_zestio) ZestIO_stdstreams();
  ZestIO_list_t* def = ZestIO_default_layers();
  bool own_def = false;
  if (narg > 0 && SvROK(args[0]) && !SvOBJECT(SvRV(args[0]))) {
    const char* handler;
    switch (SvTYPE(SvRV(args[0]))) {
      case SVt_PVGV:
        handler = "Glob";
        break;
      case SVt_PVAV:
        handler = "Array";
        break;
      case SVt_PVHV:
        handler = "Hash";
        break;
      case SVt_PVCV:
        handler = "Code";
        break;
      default:
        handler = "scalar";
        break;
    }
    // Only a missing "scalar" layer warns. A missing Glob, Array, Hash or Code layer silently
    // keeps the defaults.
    const ZestIO_funcs* tab = ZestIO_find_layer(handler, strlen(handler), handler[0] == 's');
    if (tab) {
      def = ZestIO_list_alloc();
      ZestIO_list_push(def, tab, nullptr);
      own_def = true;
    } else if (handler[0] == 's') {
      Zest_ck_warner(packWARN(WARN_LAYER), "Unknown ZestIO layer \"%s\"", handler);
    }
  }
  if (!layers || !*layers) layers = Zest_ZestIO_context_layers(mode);
  if (layers && *layers) {
    // Parses into a copy so that a failure or the added layers never touch the shared default
    // list. A handler list is freed as soon as it has been copied.
    ZestIO_list_t* list = list_copy(def);
    if (own_def) ZestIO_list_free(def);
    if (ZestIO_parse_layers(list, layers) != 0) {
      ZestIO_list_free(list);
      return nullptr;
    }
    return list;
  }
  // With nothing to add, the base list is returned itself. A count is taken on the shared default
  // list so the caller's free leaves it alive; a handler list already carries the caller's one
  // count.
  if (!own_def) ++def->refcnt;
  return def;
}

// ---------------------------------------------------------------------------
// Applying layers

int ZestIO_apply_layera(ZestIO* f, const char* mode, ZestIO_list_t* layers, IV n, IV max) {
  // Pushes entries n through max-1 in order, each one above the last. It stops at the first failed
  // push, and layers pushed before that stay on f.
  for (IV i = n; i < max; ++i) {
    if (!ZestIO_push(f, layers->array[i].funcs, mode, layers->array[i].arg)) return -1;
  }
  return 0;
}

int ZestIO_apply_layers(ZestIO* f, const char* mode, const char* names) {
  if (!names || !*names) return 0;
  ZestIO_list_t* layers = ZestIO_list_alloc();
  int code = ZestIO_parse_layers(layers, names);
  // Nothing is pushed unless the whole text parsed.
  if (code == 0 && layers->cur > 0) code = ZestIO_apply_layera(f, mode, layers, 0, layers->cur);
  ZestIO_list_free(layers);
  return code;
}

// The two int parameters are unused. With names, those layers are pushed. Without names, the raw
// pseudo-layer is pushed, which takes every layer to binary.
bool ZestIO_binmode(ZestIO* f, int, int, const char* names) {
  if (!ZestIOValid(f)) {
    errno = EBADF;
    return false;
  }
  if (names && *names) return ZestIO_apply_layers(f, nullptr, names) == 0;
  return ZestIO_push(f, &ZestIO_layer_raw, nullptr, nullptr) != nullptr;
}

// ---------------------------------------------------------------------------
// Opening

ZestIO* ZestIO_openn(const char* layers, const char* mode, int fd, int imode, int perm, ZestIO* f, int narg,
                     SV** args) {
  // When no layers are named, the lexical default for this mode's direction is used, both for the
  // temporary file and for a fresh list.
  if (!layers || !*layers) layers = Zest_ZestIO_context_layers(mode);
  // A single undefined argument asks for an anonymous temporary file. The layers are then pushed
  // above what ZestIO_tmpfile opened.
  if (narg == 1 && !SvOK(args[0])) {
    f = ZestIO_tmpfile();
    if (f && ZestIO_apply_layers(f, mode, layers) != 0) {
      Zest_ZestIO_close(f);
      return nullptr;
    }
    return f;
  }
  ZestIO_list_t* list;
  if (ZestIOValid(f)) {
    // Reopening keeps the handle's layers.
    list = ZestIO_list_alloc();
    // Records at most 64 layers from the top down. Popping them back off pushes bottom first,
    // which is the order the list entries must have.
    ZestIO* stack[64];
    int depth = 0;
    for (ZestIO* l = f; *l && depth < 64; l = ZestIONext(l)) stack[depth++] = l;
    while (depth > 0) {
      ZestIO* l = stack[--depth];
      SV* arg = (*l)->tab->getarg ? (*l)->tab->getarg(l) : nullptr;
      ZestIO_list_push(list, (*l)->tab, arg);
      SvREFCNT_dec(arg);
    }
  } else {
    list = ZestIO_resolve_layers(layers, mode, narg, args);
    if (!list) return nullptr;
  }
  // The opening layer is the highest entry with an open hook; pseudo-layers have none. Example:
  // with unix, zestio, utf8, n is 1, so zestio's open gets the list and index 1, and utf8 is
  // pushed afterwards.
  IV n = list->cur - 1;
  while (n >= 0 && !list->array[n].funcs->open) --n;
  if (n < 0) {
    ZestIO_list_free(list);
    Zest_croak("%s", "panic: ZestIO layer array corrupt");
  }
  const ZestIO_funcs* tab = list->array[n].funcs;
  // More than one argument is accepted only by an opening layer marked LK_MULTIARG.
  if (narg > 1 && !(tab->kind & LK_MULTIARG)) {
    ZestIO_list_free(list);
    Zest_croak("More than one argument to open(,':%s')", tab->name);
  }
  ZestIO* opened = tab->open(tab, list, n, mode, fd, imode, perm, f, narg, args);
  // The entries above the opener are pushed onto the new handle. If any push fails, the whole
  // handle is closed and null is returned.
  if (opened && n + 1 < list->cur && ZestIO_apply_layera(opened, mode, list, n + 1, list->cur) != 0) {
    Zest_ZestIO_close(opened);
    opened = nullptr;
  }
  ZestIO_list_free(list);
  return opened;
}

ZestIO* ZestIO_open(const char* path, const char* mode) {
  // Passes the path as a single mortal argument, so ZestIO_openn opens by name.
  SV* name = Zest_sv_2mortal(Zest_newSVpvn(path, strlen(path)));
  return ZestIO_openn(nullptr, mode, -1, 0, 0, nullptr, 1, &name);
}

// Passes no arguments, so the opening layer works on the given descriptor.
ZestIO* ZestIO_fdopen(int fd, const char* mode) { return ZestIO_openn(nullptr, mode, fd, 0, 0, nullptr, 0, nullptr); }

ZestIO* ZestIO_reopen(const char* path, const char* mode, ZestIO* f) {
  SV* name = Zest_sv_2mortal(Zest_newSVpvn(path, strlen(path)));
  // Passing f makes ZestIO_openn reuse that handle's current layers.
  return ZestIO_openn(nullptr, mode, -1, 0, 0, f, 1, &name);
}

namespace {

// Recurses to the bottom first, so copies are pushed onto f from the bottom up in o's order. A
// layer without a dup hook, or a failing dup, stops the copy and leaves the layers already copied
// on f.
ZestIO* dup_layers(ZestIO* f, ZestIO* o, bool reuse_fd) {
  if (ZestIOValid(ZestIONext(o)) && !dup_layers(f, ZestIONext(o), reuse_fd)) return nullptr;
  if (!(*o)->tab->dup) {
    errno = EINVAL;
    return nullptr;
  }
  return (*o)->tab->dup(f, o, reuse_fd);
}

// Creates a file in dir and unlinks it at once, so only the descriptor reaches it. Returns -1 for
// a null or empty dir or when mkstemp fails. The sizeof in the allocation counts the template's
// NUL.
int make_temp_file(const char* dir) {
  if (!dir || !*dir) return -1;
  size_t len = strlen(dir);
  char* path = static_cast<char*>(Zest_safesysmalloc(len + sizeof "/ZestIO_XXXXXX"));
  memcpy(path, dir, len);
  memcpy(path + len, "/ZestIO_XXXXXX", sizeof "/ZestIO_XXXXXX");
  int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  Zest_safesysfree(path);
  return fd;
}

}  // namespace

ZestIO* ZestIO_fdupopen(ZestIO* o, bool reuse_fd) {
  if (!ZestIOValid(o)) {
    errno = EBADF;
    return nullptr;
  }
  // Flushes o so the copy starts with nothing pending.
  Zest_ZestIO_flush(o);
  ZestIO* f = ZestIO_allocate();
  if (!dup_layers(f, o, reuse_fd)) {
    // On failure, any layers already pushed onto f are closed.
    if (*f) Zest_ZestIO_close(f);
    return nullptr;
  }
  return f;
}

ZestIO* ZestIO_tmpfile() {
  // The mask 0177 leaves only owner read and write. TMPDIR is tried first, then /tmp, then the
  // current directory, and the mask is restored before the handle is built.
  mode_t old_mask = umask(0177);
  int fd = make_temp_file(getenv("TMPDIR"));
  if (fd < 0) fd = make_temp_file("/tmp");
  if (fd < 0) fd = make_temp_file(".");
  umask(old_mask);
  if (fd < 0) return nullptr;
  // Opens the default layers on this read-write descriptor with no path. If that fails, the
  // descriptor is closed here.
  ZestIO* f = ZestIO_openn(nullptr, "w+", fd, O_RDWR, 0, nullptr, 0, nullptr);
  if (!f) {
    close(fd);
    return nullptr;
  }
  (*f)->flags |= LF_TEMP;
  return f;
}

// ---------------------------------------------------------------------------
// Introspection

AV* ZestIO_get_layers(ZestIO* f, bool details) {
  // Lists names bottom first, each with its argument in parentheses, for example "x(arg)". With
  // details, each name is followed by its flag word. At most 64 layers from the top are listed.
  AV* av = Zest_newAV();
  ZestIO* stack[64];
  int depth = 0;
  for (ZestIO* l = f; ZestIOValid(l) && depth < 64; l = ZestIONext(l)) stack[depth++] = l;
  while (depth > 0) {
    ZestIO* l = stack[--depth];
    SV* arg = (*l)->tab->getarg ? (*l)->tab->getarg(l) : nullptr;
    SV* name = Zest_newSVpvn((*l)->tab->name, strlen((*l)->tab->name));
    if (arg) {
      Zest_sv_catpvf(name, "(%s)", SvPV_nolen(arg));
      SvREFCNT_dec(arg);
    }
    Zest_av_push(av, name);
    if (details) Zest_av_push(av, Zest_newSVuv((*l)->flags));
  }
  return av;
}

// Writes at most three characters and a NUL into buf. Append wins over read, and read over write,
// so LF_CANREAD|LF_CANWRITE gives "r+". An invalid handle gives "".
const char* ZestIO_modestr(ZestIO* f, char* buf) {
  char* s = buf;
  if (ZestIOValid(f)) {
    U32 flags = (*f)->flags;
    if (flags & LF_APPEND) {
      *s++ = 'a';
      if (flags & LF_CANREAD) *s++ = '+';
    } else if (flags & LF_CANREAD) {
      *s++ = 'r';
      if (flags & LF_CANWRITE) *s++ = '+';
    } else if (flags & LF_CANWRITE) {
      *s++ = 'w';
    }
  }
  *s = '\0';
  return buf;
}

// The leading '#' marks a mode built from open flags, and *writing is set for any access but
// read-only. Example: O_RDWR|O_APPEND gives "#a+", O_WRONLY|O_APPEND gives "#a", O_RDWR gives
// "#r+" and O_WRONLY gives "#w".
const char* ZestIO_intmode2str(int rawmode, char* mode, int* writing) {
  int access = rawmode & O_ACCMODE;
  char* s = mode;
  *s++ = '#';
  *writing = access != O_RDONLY;
  if (access == O_RDONLY) {
    *s++ = 'r';
  } else if (rawmode & O_APPEND) {
    *s++ = 'a';
    if (access == O_RDWR) *s++ = '+';
  } else if (access == O_WRONLY) {
    *s++ = 'w';
  } else {
    *s++ = 'r';
    *s++ = '+';
  }
  *s = '\0';
  return mode;
}
