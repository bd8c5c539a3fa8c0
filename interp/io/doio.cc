// Opening and closing a glob's handle, end of file, printing a value and
// reading one record.
#include "io/doio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/opcodes.h"
#include "runtime/errors.h"
#include "values/gv.h"

// Descriptors 0 to this value are treated as standard. Reopening them keeps their number, and they
// are never marked close-on-exec.
int ZS_maxsysfd = 2;
// Set back to 1 at the start of every open.
int ZS_forkprocess = 1;
GV* ZS_last_in_gv = nullptr;
// The record separator used when it is set. When it is null, Zest_sv_gets looks up the "/"
// variable instead.
SV* ZS_rs = nullptr;
SV* ZS_ors_sv = nullptr;
GV* ZS_ofsgv = nullptr;

namespace {

// Default translations chosen by the open op's private bits.
enum : U8 { OPpOPEN_IN_RAW = 0x10, OPpOPEN_IN_CRLF = 0x20, OPpOPEN_OUT_RAW = 0x40, OPpOPEN_OUT_CRLF = 0x80 };
// The statement hint of `use bytes`.
constexpr U32 kHintBytes = 0x8;

// Covers exactly the six C white-space characters, without depending on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Appends the default translation of the open op for reading or writing.
void add_translation(char* mode, size_t* ix, bool writing) {
  // Only an OP_OPEN op carries these bits; for any other current op no letter is added. Raw wins
  // over CRLF, so for ">" with OUT_RAW the mode becomes "wb".
  if (!ZS_op || ZS_op->op_type != OP_OPEN) return;
  U8 priv = ZS_op->op_private;
  if (writing ? (priv & OPpOPEN_OUT_RAW) : (priv & OPpOPEN_IN_RAW))
    mode[(*ix)++] = 'b';
  else if (writing ? (priv & OPpOPEN_OUT_CRLF) : (priv & OPpOPEN_IN_CRLF))
    mode[(*ix)++] = 't';
}

bool is_standard(ZestIO* fp) {
  return fp == Zest_ZestIO_stdin() || fp == Zest_ZestIO_stdout() || fp == Zest_ZestIO_stderr();
}

// Closes the streams of a record; false when a close failed.
bool close_streams(ZestIORecord* r) {
  bool ok = true;
  // When output and input share one stream, it is closed only once, through the input side.
  if (r->ofp && r->ofp != r->ifp) {
    // On a pending stream error, errno is restored from that error and the close result is
    // ignored, so the failure reported is the earlier write error.
    if (Zest_ZestIO_error(r->ofp)) {
      Zest_ZestIO_restore_errno(r->ofp);
      Zest_ZestIO_close(r->ofp);
      ok = false;
    } else if (Zest_ZestIO_close(r->ofp) != 0) {
      ok = false;
    }
  }
  if (r->ifp) {
    if (Zest_ZestIO_error(r->ifp)) {
      // The stream's error code is kept before closing and put back afterwards, because closing
      // can change errno.
      int err = (*r->ifp)->err;
      Zest_ZestIO_close(r->ifp);
      errno = err;
      ok = false;
    } else if (Zest_ZestIO_close(r->ifp) != 0) {
      ok = false;
    }
  }
  // Both pointers are cleared even when closing failed, so the record never points at a closed
  // stream.
  r->ifp = r->ofp = nullptr;
  return ok;
}

// The stream of a handle given to a duplicating open: a glob, a reference
// to a glob or an IO value.
IO* io_of_value(SV* sv) {
  // Exactly one level of reference is followed; anything other than an IO value or a glob gives
  // null.
  if (SvROK(sv)) sv = SvRV(sv);
  if (SvTYPE(sv) == SVt_PVIO) return static_cast<IO*>(sv);
  if (isGV_with_GP(sv)) return Zest_gv_io(static_cast<GV*>(sv));
  return nullptr;
}

bool all_digits(const char* s, const char* end) {
  // An empty string is not a number, so "<&" with nothing after it is looked up as a handle name
  // rather than read as descriptor 0.
  if (s == end) return false;
  for (; s < end; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The duplicating open ("<&", ">&=", ...): a new stream on a handle's or a
// number's descriptor.
ZestIO* open_duplicate(ZestIORecord* r, const char* type, const char* end, const char* mode, SV** svp,
                       I32 num_svs, char dup_type) {
  // "&=" reuses the descriptor itself instead of duplicating it.
  bool reuse = *type == '=';
  if (reuse) ++type;
  while (type < end && is_space(*type)) ++type;
  if (num_svs > 1) Zest_croak("More than one argument to '%c&' open", dup_type);
  int fd = -1;
  IO* that = nullptr;
  if (num_svs) {
    SV* src = *svp;
    // Integers and numeric-looking non-references are descriptor numbers; anything else is taken
    // as a handle.
    if (SvIOK(src) || (!SvROK(src) && Zest_looks_like_number(src)))
      fd = static_cast<int>(SvIV(src));
    else
      that = io_of_value(src);
  } else if (all_digits(type, end)) {
    // The two-argument form "<&3" names descriptor 3 in the text.
    fd = atoi(type);
  } else {
    // The glob is looked up without being created, so an unknown handle name ends in EINVAL below.
    GV* gv = Zest_gv_fetchpvn_flags(type, static_cast<STRLEN>(end - type), 0, SVt_PVIO);
    that = Zest_gv_io(gv);
  }
  if (fd < 0 && !that) {
    errno = EINVAL;
    return nullptr;
  }
  if (that) {
    ZestIORecord* tr = Zest_io_record(that);
    ZestIO* source = tr->ifp;
    if (!source) {
      errno = EBADF;
      return nullptr;
    }
    // Pending output of the source is flushed so that data written before the duplicate cannot
    // appear after what the duplicate writes.
    if (tr->ofp) Zest_ZestIO_flush(tr->ofp);
    if (source == Zest_ZestIO_stdout() || source == Zest_ZestIO_stderr())
      r->type = IoTYPE_WRONLY;
    else if (source == Zest_ZestIO_stdin())
      r->type = IoTYPE_RDONLY;
    else if (tr->type == IoTYPE_SOCKET)
      r->type = IoTYPE_SOCKET;
    // A writing duplicate uses the source's output stream when it has one; a reading duplicate, or
    // a source with no output stream, uses its input stream.
    return ZestIO_fdupopen(tr->ofp && dup_type != '<' ? tr->ofp : source, reuse);
  }
  int newfd = reuse ? fd : dup(fd);
  if (newfd < 0) return nullptr;
  ZestIO* fp = ZestIO_openn(nullptr, mode, newfd, 0, 0, nullptr, 0, nullptr);
  // Only a descriptor produced by dup is closed on failure; a reused descriptor belongs to its
  // owner.
  if (!fp && !reuse) close(newfd);
  return fp;
}

}  // namespace

SV* Zest_io_special_sv(const char* name) {
  // No glob is created, so a variable that was never used gives null.
  GV* gv = Zest_gv_fetchpvn_flags(name, strlen(name), GVF_NOADD_NOINIT, SVt_PV);
  return gv && isGV_with_GP(gv) ? GvSV(gv) : nullptr;
}

IO* Zest_gv_io(GV* gv) {
  if (!gv || !isGV_with_GP(gv)) return nullptr;
  // STDIN, STDOUT and STDERR of the main package get an IO created on first use. Every other glob
  // returns its IO or null.
  if (!GvIOp(gv) && GvSTASH(gv) == ZS_defstash && GvNAME_HEK(gv)) {
    static const char* const standard[] = {"STDIN", "STDOUT", "STDERR"};
    for (const char* name : standard)
      if (static_cast<size_t>(GvNAMELEN(gv)) == strlen(name) && !memcmp(GvNAME(gv), name, strlen(name)))
        return Zest_gv_ion(gv);
  }
  return GvIOp(gv);
}

IO* Zest_gv_ion(GV* gv) {
  if (!GvIOp(gv)) GvIOp(gv) = Zest_newIO();
  return GvIOp(gv);
}

bool Zest_do_openn(GV* gv, const char* oname, STRLEN len, bool as_raw, int rawmode, int rawperm,
                   ZestIO* supplied_fp, SV** svp, I32 num_svs) {
  if (as_raw) {
    // A raw open takes its name only from `oname`, so extra arguments are a fatal internal error.
    if (num_svs) Zest_croak("panic: sysopen with multiple args, num_svs=%ld", static_cast<long>(num_svs));
    return Zest_do_open_raw(gv, oname, len, rawmode, rawperm);
  }
  return Zest_do_open6(gv, oname, len, supplied_fp, svp, num_svs);
}

namespace {

// The stream on a standard descriptor that prepare set aside, with its type and descriptor. A null
// ifp means nothing was saved.
struct Saved {
  ZestIO* ifp = nullptr;
  ZestIO* ofp = nullptr;
  char type = 0;
  int fd = -1;
};

// Step one of every open: an old stream on a standard descriptor is kept
// aside so that the new one can take its number; any other is closed.
Saved prepare(GV* gv, ZestIORecord* r) {
  Saved saved;
  ZS_forkprocess = 1;
  // A handle that is not open has nothing to save or close.
  if (!r->ifp) return saved;
  // Handles opened on "-" share the process's standard streams, so they are only detached below,
  // never closed.
  if (r->type != IoTYPE_STD) {
    int fd = Zest_ZestIO_fileno(r->ifp);
    // For example, reopening STDOUT finds descriptor 1 and keeps the stream so finish_open can
    // reuse it.
    if (fd >= 0 && fd <= ZS_maxsysfd) {
      saved = {r->ifp, r->ofp, r->type, fd};
    } else if (!close_streams(r) && fd > ZS_maxsysfd) {
      SV* msg = Zest_sv_2mortal(Zest_newSVpvn("", 0));
      Zest_sv_catpvf(msg, "Warning: unable to close filehandle %2p properly.\n",
                     static_cast<const void*>(GvNAME_HEK(gv)));
      Zest_write_to_stderr(msg);
    }
  }
  // The record is emptied for the new open; finish_open puts the saved streams back on failure.
  r->ifp = r->ofp = nullptr;
  return saved;
}

// The common end of an open: restore on failure, take over a standard
// descriptor, mark close-on-exec, store the streams.
bool finish_open(GV* gv, ZestIORecord* r, ZestIO* fp, const Saved& saved, bool writing, const char* name,
                 STRLEN name_len) {
  if (!fp) {
    // A failed read open whose name ends in a newline gets a hint, because the newline is a likely
    // cause. A name_len of 0 turns the hint off.
    if (r->type == IoTYPE_RDONLY && name_len && name[name_len - 1] == '\n')
      Zest_ck_warner(packWARN(WARN_NEWLINE), "Unsuccessful %s on filename containing newline", "open");
    // On failure the record gets back the saved streams and type; when nothing was saved they are
    // null and the handle stays closed.
    r->ifp = saved.ifp;
    r->ofp = saved.ofp;
    r->type = saved.type;
    return false;
  }
  if (Zest_ckwarn(packWARN(WARN_IO))) {
    if (r->type == IoTYPE_RDONLY && (fp == Zest_ZestIO_stdout() || fp == Zest_ZestIO_stderr()))
      Zest_warner(packWARN(WARN_IO), "Filehandle STD%s reopened as %2p only for input",
                  fp == Zest_ZestIO_stdout() ? "OUT" : "ERR", static_cast<const void*>(GvNAME_HEK(gv)));
    else if (r->type == IoTYPE_WRONLY && fp == Zest_ZestIO_stdin())
      Zest_warner(packWARN(WARN_IO), "Filehandle STDIN reopened as %2p only for output",
                  static_cast<const void*>(GvNAME_HEK(gv)));
  }
  int fd = Zest_ZestIO_fileno(fp);
  // Pipes, "-" handles and untyped records skip the check; any other open file is examined so
  // sockets are typed as such.
  if (r->type != IoTYPE_PIPE && r->type != IoTYPE_STD && r->type && fd >= 0) {
    struct stat st;
    // When fstat fails the new stream is closed and the old state restored, just as for a failed
    // open.
    if (fstat(fd, &st) != 0) {
      Zest_ZestIO_close(fp);
      r->ifp = saved.ifp;
      r->ofp = saved.ofp;
      r->type = saved.type;
      return false;
    }
    if (S_ISSOCK(st.st_mode)) r->type = IoTYPE_SOCKET;
  }
  if (saved.ifp) {
    // Reopening a standard handle keeps its descriptor number, so that
    // child processes see the new file there.
    if (saved.ofp) Zest_ZestIO_flush(saved.ofp);
    if (saved.ofp && saved.ofp != saved.ifp) Zest_ZestIO_close(saved.ofp);
    // Example: open STDOUT, ">log" gets some higher descriptor. dup2 copies it onto descriptor 1,
    // the new stream is closed, and STDOUT's old stream now writes to the log.
    if (fd != saved.fd) {
      if (dup2(fd, saved.fd) < 0) {
        Zest_ZestIO_close(fp);
        r->type = saved.type;
        return false;
      }
      Zest_ZestIO_close(fp);
    }
    fp = saved.ifp;
    // Old end-of-file or error flags on the reused stream must not carry over to the new file.
    Zest_ZestIO_clearerr(fp);
    fd = saved.fd;
  }
  // Descriptors above the standard range are closed in child programs. A failure to mark them
  // closes the stream and fails the open.
  if (fd > ZS_maxsysfd && fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
    Zest_ZestIO_close(fp);
    return false;
  }
  r->ifp = fp;
  r->flags &= ~IOf_NOLINE;
  // Only writing modes set the output stream, and then it is the same stream as the input.
  if (writing) r->ofp = fp;
  return true;
}

}  // namespace

bool Zest_do_open6(GV* gv, const char* oname, STRLEN len, ZestIO* supplied_fp, SV** svp, I32 num_svs) {
  // The IO is created if the glob had none, so opening a fresh glob works.
  ZestIORecord* r = Zest_io_record(Zest_gv_ion(gv));
  Saved saved = prepare(gv, r);

  // The mode (and, in the two-argument form, the name) without the white
  // space around it.
  const char* type = oname;
  const char* end = oname + len;
  while (type < end && is_space(*type)) ++type;
  while (end > type && is_space(end[-1])) --end;
  // The name as given, for the message about a trailing newline.
  const char* name = oname;
  STRLEN name_len = len;
  // In the three-argument form the name for the newline hint is the first extra argument's text,
  // or "" when it is undefined.
  if (num_svs) {
    name = "";
    name_len = 0;
    if (SvOK(svp[0])) name = SvPV(svp[0], &name_len);
  }

  // mode[0] is 'r', 'w' or 'a'; mode[1] holds '+' for read-write; one translation letter may
  // follow. The buffer starts zero-filled, so the mode is always terminated.
  char mode[8] = {};
  size_t ix = 0;
  bool writing = false;
  ZestIO* fp = supplied_fp;
  const char* mode_start = type;
  // A leading '+' is kept here so the branch below can turn it into read-write.
  r->type = type < end ? *type : 0;
  if (type < end && *type == '+' && end - type > 1 && (type[1] == '<' || type[1] == '>')) {
    // Read-write opens of commands such as "+<|" are rejected in the three-argument form.
    if (num_svs && end[-1] == '|')
      Zest_croak("Unknown open() mode '%.*s'", static_cast<int>(end - mode_start), mode_start);
    mode[1] = '+';
    ++type;
    writing = true;
  } else if (num_svs && type < end && *type == '+') {
    Zest_croak("Unknown open() mode '%.*s'", static_cast<int>(end - mode_start), mode_start);
  }

  // Set when the rest of the mode went to the layer or duplicate code, so that an unknown leftover
  // can be reported after a failure.
  bool tried_layers = false;
  if (type < end && *type == '|') {
    // Pipes to and from commands are not available in this build.
    errno = ENOSYS;
    // Going through finish_open restores any saved standard stream; a length of 0 turns off the
    // newline hint.
    return finish_open(gv, r, nullptr, saved, true, name, 0);
  }
  if (type < end && (*type == '>' || *type == '<')) {
    bool reading = *type == '<';
    char dup_type = *type;
    ++type;
    if (!reading) {
      writing = true;
      if (type < end && *type == '>') {
        ++type;
        r->type = IoTYPE_APPEND;
        mode[0] = 'a';
      } else {
        // A '+' type is left as is here so that it becomes read-write below: "+>" gives mode "w+".
        if (r->type != '+') r->type = IoTYPE_WRONLY;
        mode[0] = 'w';
      }
    } else {
      if (r->type != '+') r->type = IoTYPE_RDONLY;
      mode[0] = 'r';
    }
    if (r->type == '+') r->type = IoTYPE_RDWR;
    // The translation letter goes after the mode letters: after "r" it sits at index 1, after "r+"
    // at index 2.
    ix = mode[1] ? 2 : 1;
    add_translation(mode, &ix, !reading);
    while (type < end && is_space(*type)) ++type;
    if (type < end && *type == '&') {
      fp = open_duplicate(r, type + 1, end, mode, svp, num_svs, dup_type);
      tried_layers = true;
      type = end;
    } else if (type < end && *type == '-' && (type + 1 == end || is_space(type[1]) || type[1] == ':')) {
      if (num_svs > 1) Zest_croak("More than one argument to '%c%c' open", dup_type, '-');
      fp = reading ? Zest_ZestIO_stdin() : Zest_ZestIO_stdout();
      r->type = IoTYPE_STD;
      type = end;
    } else if (num_svs) {
      SV* layers = Zest_sv_2mortal(Zest_newSVpvn(type, static_cast<STRLEN>(end - type)));
      fp = ZestIO_openn(SvPVX(layers), mode, -1, 0, 0, nullptr, num_svs, svp);
      tried_layers = true;
    } else {
      // In the two-argument form the rest is the file name, so ">  out.txt" opens "out.txt".
      SV* namesv = Zest_sv_2mortal(Zest_newSVpvn(type, static_cast<STRLEN>(end - type)));
      fp = ZestIO_openn(nullptr, mode, -1, 0, 0, nullptr, 1, &namesv);
      type = end;
    }
  } else if (num_svs) {
    // "-|" is the only other three-argument mode recognised, and like every command mode here it
    // fails with ENOSYS.
    if (end - type == 2 && type[0] == '-' && type[1] == '|') {
      errno = ENOSYS;
      return finish_open(gv, r, nullptr, saved, false, name, 0);
    }
    Zest_croak("Unknown open() mode '%.*s'", static_cast<int>(end - mode_start), mode_start);
  } else if (type < end && end[-1] == '|') {
    errno = ENOSYS;
    return finish_open(gv, r, nullptr, saved, false, name, 0);
  } else {
    r->type = IoTYPE_RDONLY;
    mode[0] = 'r';
    ix = 1;
    add_translation(mode, &ix, false);
    // A two-argument "-" on its own reads standard input.
    if (end - type == 1 && *type == '-') {
      fp = Zest_ZestIO_stdin();
      r->type = IoTYPE_STD;
    } else {
      SV* namesv = Zest_sv_2mortal(Zest_newSVpvn(type, static_cast<STRLEN>(end - type)));
      fp = ZestIO_openn(nullptr, mode, -1, 0, 0, nullptr, 1, &namesv);
    }
    type = end;
  }
  // Only the layer path leaves text unconsumed. When that open failed and the leftover does not
  // start a layer list, the mode is reported as unknown: "<x" with a file argument dies.
  if (!fp && tried_layers && type < end && *type != ':' && !is_space(*type))
    Zest_croak("Unknown open() mode '%.*s'", static_cast<int>(end - mode_start), mode_start);
  return finish_open(gv, r, fp, saved, writing, name, name_len);
}

bool Zest_do_open_raw(GV* gv, const char* oname, STRLEN len, int rawmode, int rawperm) {
  ZestIORecord* r = Zest_io_record(Zest_gv_ion(gv));
  Saved saved = prepare(gv, r);
  char mode[8];
  int writing;
  // The numeric open flags are turned into a mode string, and the letters of that string choose
  // the record type below.
  ZestIO_intmode2str(rawmode, mode, &writing);
  r->type = mode[1] == 'r' ? (mode[2] == '+' ? IoTYPE_RDWR : IoTYPE_RDONLY)
                           : mode[1] == 'a' ? IoTYPE_APPEND : IoTYPE_WRONLY;
  SV* namesv = Zest_sv_2mortal(Zest_newSVpvn(oname, len));
  ZestIO* fp = ZestIO_openn(nullptr, mode, -1, rawmode, rawperm, nullptr, 1, &namesv);
  return finish_open(gv, r, fp, saved, writing, oname, len);
}

bool Zest_io_close(IO* io, GV* gv, bool not_implicit, bool warn_on_fail) {
  ZestIORecord* r = Zest_io_record(io);
  // Closing a handle that is not open sets EBADF only for an explicit close, so an implicit close
  // leaves errno alone.
  if (!r->ifp) {
    if (not_implicit) errno = EBADF;
    return false;
  }
  bool ok;
  // A handle opened on "-" only lets go of the shared standard stream, which stays open; this
  // counts as success.
  if (r->type == IoTYPE_STD) {
    ok = true;
    r->ifp = r->ofp = nullptr;
  } else if (is_standard(r->ifp) && r->ifp == r->ofp) {
    // Closing a standard handle closes its descriptor, for children and all.
    ok = Zest_ZestIO_close(r->ifp) == 0;
    r->ifp = r->ofp = nullptr;
  } else {
    ok = close_streams(r);
  }
  // The warning's reason is the text of the current errno, which close_streams may have set from
  // the stream's error.
  if (!ok && warn_on_fail && Zest_ckwarn_d(packWARN(WARN_IO))) {
    SV* err = Zest_sv_2mortal(Zest_newSVpv(strerror(errno), 0));
    if (gv && GvNAME_HEK(gv))
      Zest_warner(packWARN(WARN_IO), "Warning: unable to close filehandle %2p properly: %-p",
                  static_cast<const void*>(GvNAME_HEK(gv)), static_cast<void*>(err));
    else
      Zest_warner(packWARN(WARN_IO), "Warning: unable to close filehandle properly: %-p", static_cast<void*>(err));
  }
  return ok;
}

bool Zest_do_close(GV* gv, bool not_implicit) {
  // Without a glob, the ARGV handle is closed.
  if (!gv) gv = ZS_argvgv;
  if (!Zest_gv_io(gv)) {
    if (not_implicit) {
      // Only an explicit close warns about an unopened handle, and only then is EBADF set.
      if (gv) Zest_report_evil_fh(gv);
      errno = EBADF;
    }
    return false;
  }
  IO* io = GvIOp(gv);
  bool ok = Zest_io_close(io, gv, not_implicit, false);
  ZestIORecord* r = Zest_io_record(io);
  // Only an explicit close resets the line count and page state; an implicit close keeps them.
  if (not_implicit) {
    r->lines = 0;
    r->page = 0;
    r->lines_left = r->page_len;
  }
  // The record is marked closed even when closing failed, so later warnings say "closed" rather
  // than "unopened".
  r->type = IoTYPE_CLOSED;
  return ok;
}

bool Zest_do_eof(GV* gv) {
  if (!Zest_gv_io(gv)) return true;
  ZestIORecord* r = Zest_io_record(GvIOp(gv));
  // A write-only handle draws a warning, but the test still goes on.
  if (r->type == IoTYPE_WRONLY) Zest_report_wrongway_fh(gv, '>');
  ZestIO* fp = r->ifp;
  if (!fp) return true;
  // Bytes already buffered mean there is more input, with no read needed.
  if (ZestIO_has_cntptr(fp) && Zest_ZestIO_get_cnt(fp) > 0) return false;
  // Peeking one character may set errno, so errno is saved and put back and the check leaves it
  // unchanged.
  int saved_errno = errno;
  int ch = ZestIO_getc(fp);
  if (ch != EOF) {
    ZestIO_ungetc(fp, ch);
    errno = saved_errno;
    return false;
  }
  errno = saved_errno;
  return true;
}

// ---------------------------------------------------------------------------
// Printing

namespace {

// Writes Latin-1 bytes to a UTF-8 stream as UTF-8, in stack-sized pieces.
bool write_upgraded(ZestIO* fp, const U8* s, STRLEN len) {
  char buf[512];
  size_t n = 0;
  for (STRLEN i = 0; i < len; ++i) {
    // The buffer is emptied while at least two slots are left, so a two-byte sequence is never
    // split across writes.
    if (n + 2 > sizeof buf) {
      if (Zest_ZestIO_write(fp, buf, n) != static_cast<ssize_t>(n)) return false;
      n = 0;
    }
    U8 c = s[i];
    if (c < 0x80) {
      buf[n++] = static_cast<char>(c);
    } else {
      // For example, byte 0xE9 becomes 0xC3 0xA9.
      buf[n++] = static_cast<char>(0xC0 | (c >> 6));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return n == 0 || Zest_ZestIO_write(fp, buf, n) == static_cast<ssize_t>(n);
}

// Writes UTF-8 text whose characters all fit in a byte as those bytes.
bool write_downgraded(ZestIO* fp, const U8* s, STRLEN len) {
  char buf[512];
  size_t n = 0;
  for (STRLEN i = 0; i < len; ++i) {
    if (n == sizeof buf) {
      if (Zest_ZestIO_write(fp, buf, n) != static_cast<ssize_t>(n)) return false;
      n = 0;
    }
    U8 c = s[i];
    // A lead byte of 0xC2 or more joins with the next byte: 0xC3 0xA9 gives 0xE9. A lead byte at
    // the very end is copied as it is.
    if (c >= 0xC2 && i + 1 < len) {
      c = static_cast<U8>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
      ++i;
    }
    buf[n++] = static_cast<char>(c);
  }
  return n == 0 || Zest_ZestIO_write(fp, buf, n) == static_cast<ssize_t>(n);
}

bool fits_in_bytes(const U8* s, STRLEN len) {
  for (STRLEN i = 0; i < len; ++i)
    if (s[i] > 0xC3) return false;
  return true;
}

}  // namespace

bool Zest_do_print(SV* sv, ZestIO* fp) {
  // A null value prints nothing and counts as success.
  if (!sv) return true;
  // A plain integer is formatted straight into a local buffer, without giving the value a string
  // form; 24 bytes hold any 64-bit value with its sign.
  if (SvTYPE(sv) == SVt_IV && SvIOK(sv)) {
    char buf[24];
    int n = SvIsUV(sv) ? snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(SvUVX(sv)))
                       : snprintf(buf, sizeof buf, "%ld", static_cast<long>(SvIVX(sv)));
    if (Zest_ZestIO_write(fp, buf, static_cast<size_t>(n)) == 0) return false;
    return !Zest_ZestIO_error(fp);
  }
  STRLEN len;
  const U8* s = reinterpret_cast<const U8*>(SvPV(sv, &len));
  // An empty string writes nothing but still reports any earlier error on the stream.
  if (len == 0) return !Zest_ZestIO_error(fp);
  bool wrote;
  if (ZestIO_isutf8(fp) && !SvUTF8(sv)) {
    wrote = write_upgraded(fp, s, len);
  } else if (!ZestIO_isutf8(fp) && SvUTF8(sv) && !(ZS_curcop && (ZS_curcop->cop_hints & kHintBytes))) {
    if (fits_in_bytes(s, len)) {
      wrote = write_downgraded(fp, s, len);
    } else {
      const char* desc = Zest_current_op_desc();
      Zest_ck_warner_d(packWARN(WARN_UTF8), "Wide character in %s", desc ? desc : "print");
      wrote = Zest_ZestIO_write(fp, s, len) > 0;
    }
  } else {
    wrote = Zest_ZestIO_write(fp, s, len) > 0;
  }
  if (!wrote) return false;
  return !Zest_ZestIO_error(fp);
}

// ---------------------------------------------------------------------------
// Reading a record

namespace {

// Appends bytes to the value until `sep` (of `seplen` bytes; 0 = to the
// end of input) has been appended.
void read_until(SV* sv, ZestIO* fp, const char* sep, STRLEN seplen) {
  // The buffer is searched only for the separator's last byte; a full comparison is made at each
  // hit.
  char last = seplen ? sep[seplen - 1] : 0;
  for (;;) {
    ssize_t cnt = ZestIO_has_cntptr(fp) ? Zest_ZestIO_get_cnt(fp) : 0;
    if (cnt <= 0) {
      // A stream with no buffer to look into is read one character at a time, comparing the
      // value's tail after every byte.
      if (!ZestIO_has_cntptr(fp)) {
        // No buffer to look into: one byte at a time.
        int ch = ZestIO_getc(fp);
        if (ch == EOF) return;
        char c = static_cast<char>(ch);
        Zest_sv_catpvn(sv, &c, 1);
        if (seplen && c == last && SvCUR(sv) >= seplen && !memcmp(SvEND(sv) - seplen, sep, seplen)) return;
        continue;
      }
      // A failed refill, at end of file or on error, ends the read with whatever was appended so
      // far.
      if (Zest_ZestIO_fill(fp) != 0) return;
      continue;
    }
    STDCHAR* ptr = Zest_ZestIO_get_ptr(fp);
    size_t take = static_cast<size_t>(cnt);
    bool done = false;
    if (seplen) {
      for (const STDCHAR* p = ptr; (p = static_cast<const STDCHAR*>(memchr(p, last, static_cast<size_t>(ptr + cnt - p))));) {
        ++p;
        size_t upto = static_cast<size_t>(p - ptr);
        // This is the length the value would have if the read stopped just after this hit; it must
        // be at least the separator's length before a comparison is possible.
        STRLEN have = SvCUR(sv) + upto;
        if (have >= seplen) {
          // Compare the separator with what the value would end with.
          bool match = true;
          for (STRLEN k = 0; k < seplen && match; ++k) {
            size_t from_end = seplen - 1 - k;
            // Separator bytes that lie before this buffer come from the end of the value. For
            // "\r\n" with "\r" read on an earlier pass, upto is 1 and the '\r' is taken from the
            // value's last byte.
            char c = from_end < upto ? p[-1 - static_cast<ptrdiff_t>(from_end)] : SvPVX(sv)[SvCUR(sv) - (from_end - upto) - 1];
            match = c == sep[k];
          }
          if (match) {
            take = upto;
            done = true;
            break;
          }
        }
        // A hit on the buffer's last byte ends the search; the whole buffer is then appended.
        if (p >= ptr + cnt) break;
      }
    }
    // Bytes after the separator stay in the stream buffer for the next read.
    Zest_sv_catpvn(sv, ptr, take);
    Zest_ZestIO_set_ptrcnt(fp, ptr + take, cnt - static_cast<ssize_t>(take));
    if (done) return;
  }
}

// In paragraph mode this drops runs of newlines before and after a paragraph, and the first other
// character is pushed back.
void skip_newlines(ZestIO* fp) {
  int ch;
  while ((ch = ZestIO_getc(fp)) == '\n') {
  }
  if (ch != EOF) ZestIO_ungetc(fp, ch);
}

}  // namespace

char* Zest_sv_gets(SV* sv, ZestIO* fp, STRLEN append) {
  // With `append` 0 the value is replaced. Otherwise it is forced to a string and `append` is the
  // offset where new data starts.
  if (append == 0) {
    Zest_sv_setpvn(sv, "", 0);
  } else {
    STRLEN cur;
    SvPV_force(sv, &cur);
  }
  // On a UTF-8 stream the value is marked UTF-8, and existing bytes are upgraded first. `append`
  // is updated because upgrading can lengthen the value.
  if (ZestIO_isutf8(fp) && !SvUTF8(sv)) {
    if (append) Zest_sv_utf8_upgrade(sv);
    SvFLAGS(sv) |= SVf_UTF8;
    append = SvCUR(sv);
  }
  SV* rs = ZS_rs ? ZS_rs : Zest_io_special_sv("/");
  // A reference to a positive integer selects fixed-size records.
  if (rs && SvROK(rs) && SvIV(SvRV(rs)) > 0) {
    // Record mode: a fixed count of bytes (of characters on a UTF-8 stream).
    IV want = SvIV(SvRV(rs));
    STRLEN start = SvCUR(sv);
    Zest_sv_grow(sv, start + static_cast<STRLEN>(want) + 1);
    ssize_t n = Zest_ZestIO_read(fp, SvPVX(sv) + start, static_cast<size_t>(want));
    // A read error counts as reading nothing, so the call then returns null unless earlier data
    // was kept.
    if (n < 0) n = 0;
    SvCUR(sv) = start + static_cast<STRLEN>(n);
    if (ZestIO_isutf8(fp)) {
      // Complete the last character and read the ones still missing.
      for (;;) {
        IV chars = 0;
        const U8* s = reinterpret_cast<const U8*>(SvPVX(sv) + start);
        const U8* e = reinterpret_cast<const U8*>(SvEND(sv));
        STRLEN need = 0;
        while (s < e) {
          // The character's width is taken from its lead byte; a character cut off at the end sets
          // `need` to its missing bytes.
          STRLEN w = *s < 0x80 ? 1 : *s < 0xE0 ? 2 : *s < 0xF0 ? 3 : 4;
          if (s + w > e) {
            need = static_cast<STRLEN>(s + w - e);
            break;
          }
          s += w;
          ++chars;
        }
        if (chars >= want && !need) break;
        // The cut-off character is one of the missing ones, hence the minus one. For example, with
        // want 2 and bytes 'a' 0xE2 0x82: chars is 1 and need is 1, so one more byte is read and
        // the loop then stops at two characters.
        need += static_cast<STRLEN>(want - chars - (need ? 1 : 0));
        if (need == 0) break;
        Zest_sv_grow(sv, SvCUR(sv) + need + 1);
        ssize_t more = Zest_ZestIO_read(fp, SvEND(sv), need);
        if (more <= 0) break;
        SvCUR(sv) += static_cast<STRLEN>(more);
      }
    }
    *SvEND(sv) = '\0';
    // A null result means nothing new was read, which callers treat as end of file.
    return SvCUR(sv) > append ? SvPVX(sv) : nullptr;
  }
  // An undefined separator reads everything up to end of file.
  if (rs && !SvOK(rs)) {
    read_until(sv, fp, nullptr, 0);
  } else if (rs && SvPOK(rs) && SvCUR(rs) == 0) {
    skip_newlines(fp);
    read_until(sv, fp, "\n\n", 2);
    skip_newlines(fp);
  } else {
    STRLEN seplen = 1;
    const char* sep = "\n";
    // Without any separator variable, lines end at "\n".
    if (rs) sep = SvPV(rs, &seplen);
    // A UTF-8 separator on a byte stream is turned into bytes for matching. A separator with
    // characters above 0xFF cannot match and is fatal.
    if (rs && SvUTF8(rs) && !ZestIO_isutf8(fp)) {
      SV* copy = Zest_sv_mortalcopy_flags(rs, 0);
      if (!Zest_sv_utf8_downgrade(copy, true)) Zest_croak("%s", "Wide character in $/");
      sep = SvPV(copy, &seplen);
    }
    read_until(sv, fp, sep, seplen);
  }
  return SvCUR(sv) > append ? SvPVX(sv) : nullptr;
}

// ---------------------------------------------------------------------------
// Reports and the default output handle

void Zest_report_evil_fh(const GV* gv) {
  const IO* io = gv && isGV_with_GP(gv) ? GvIOp(gv) : nullptr;
  // A record marked closed selects the "closed" category; a missing IO or one never opened selects
  // "unopened".
  bool closed = io && io->sv_u.any && static_cast<const ZestIORecord*>(io->sv_u.any)->type == IoTYPE_CLOSED;
  U32 category = closed ? WARN_CLOSED : WARN_UNOPENED;
  if (!Zest_ckwarn(packWARN(category))) return;
  const char* desc = Zest_current_op_desc();
  OP* op = ZS_op;
  bool readline = op && (op->op_type == OP_READLINE || op->op_type == OP_RCATLINE);
  // Line-reading ops are named "readline" and format output "write", giving for example
  // "readline() on closed filehandle FH".
  const char* what = readline ? "readline" : op && op->op_type == OP_ENTERWRITE ? "write" : desc ? desc : "";
  const char* kind = io && io->sv_u.any && static_cast<const ZestIORecord*>(io->sv_u.any)->type == IoTYPE_SOCKET
                         ? "socket"
                         : "filehandle";
  SV* name = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  if (gv && isGV_with_GP(gv) && GvNAME_HEK(gv)) {
    Zest_sv_catpvn(name, " ", 1);
    Zest_sv_catpvn(name, GvNAME(gv), static_cast<STRLEN>(GvNAMELEN(gv)));
  }
  Zest_warner(packWARN(category), "%s%s on %s %s%-p", what, "()", closed ? "closed" : "unopened", kind,
              static_cast<void*>(name));
}

void Zest_report_wrongway_fh(const GV* gv, char have) {
  if (!Zest_ckwarn(packWARN(WARN_IO))) return;
  // `have` is the direction the handle allows: '>' gives "opened only for output".
  const char* direction = have == '>' ? "out" : "in";
  if (gv && isGV_with_GP(gv) && GvNAME_HEK(gv))
    Zest_warner(packWARN(WARN_IO), "Filehandle %2p opened only for %sput", static_cast<const void*>(GvNAME_HEK(gv)),
                direction);
  else
    Zest_warner(packWARN(WARN_IO), "Filehandle opened only for %sput", direction);
}

void Zest_setdefout(GV* gv) {
  // The new glob's count is raised before the old one's is dropped, so setting the same glob again
  // cannot free it.
  SvREFCNT_inc(gv);
  GV* old = ZS_defoutgv;
  ZS_defoutgv = gv;
  SvREFCNT_dec(old);
}

bool Zest_io_autoflush() {
  GV* gv = ZS_defoutgv;
  if (!Zest_gv_io(gv)) return false;
  // Autoflush is reported as off when the default output glob has no IO.
  return Zest_io_record(GvIOp(gv))->flags & IOf_FLUSH;
}

void Zest_io_set_autoflush(bool on) {
  GV* gv = ZS_defoutgv;
  if (!gv || !isGV_with_GP(gv)) return;
  // The IO is created if missing, so the flag sticks even before the handle is opened.
  ZestIORecord* r = Zest_io_record(Zest_gv_ion(gv));
  if (!on) {
    r->flags &= ~IOf_FLUSH;
    return;
  }
  r->flags |= IOf_FLUSH;
  // Turning autoflush on also writes out any output already waiting.
  if (r->ofp) Zest_ZestIO_flush(r->ofp);
}
