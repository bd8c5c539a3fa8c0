// The handle operators: print, say, printf, open, close, binmode, eof,
// readline, fileno, select and getc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/switches.h"
#include "format/sv_printf.h"
#include "io/doio.h"
#include "io/pp_io.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"

namespace {

// A handle operand: a glob, a reference to one, or (for a variable that
// is still undefined) a new anonymous glob stored into it.
GV* handle_of(SV* sv, bool vivify) {
  if (!sv) return nullptr;
  if (isGV_with_GP(sv)) return static_cast<GV*>(sv);
  if (SvROK(sv) && isGV_with_GP(SvRV(sv))) return static_cast<GV*>(SvRV(sv));
  if (vivify && !SvOK(sv) && !SvREADONLY(sv)) {
    // An anonymous glob: the reference is its only owner, so the handle
    // closes when the variable goes.
    GV* gv = Zest_newGVgen_flags("main", 0);
    Zest_sv_setsv(sv, Zest_sv_2mortal(Zest_newRV(gv)));
    if (HV* stash = GvSTASH(gv)) Zest_hv_delete(stash, GvNAME(gv), GvNAMELEN(gv), G_DISCARD);
    return gv;
  }
  // A handle named by a string (a bareword): open creates it.
  if (SvPOK(sv) && SvCUR(sv)) return Zest_gv_fetchsv(sv, vivify ? GVF_ADD : 0, SVt_PVGV);
  return nullptr;
}

// The output stream of a handle, or null after reporting why there is none.
ZestIO* output_stream(GV* gv, IO** iop) {
  IO* io = Zest_gv_io(gv);
  *iop = io;
  if (!io) {
    Zest_report_evil_fh(gv);
    errno = EBADF;
    return nullptr;
  }
  ZestIORecord* r = Zest_io_record(io);
  if (!r->ofp) {
    if (r->ifp)
      Zest_report_wrongway_fh(gv, '<');
    else
      Zest_report_evil_fh(gv);
    errno = EBADF;
  }
  return r->ofp;
}

// After a successful write: a handle with autoflush is flushed.  While
// `$|` has no magic of its own, its value is taken over by the default
// output handle here.
bool finish_output(GV* gv, IO* io, ZestIO* fp) {
  ZestIORecord* r = Zest_io_record(io);
  if (gv == ZS_defoutgv) {
    if (SV* autoflush = Zest_io_special_sv("|"); autoflush && !SvMAGICAL(autoflush)) {
      if (SvTRUE(autoflush))
        r->flags |= IOf_FLUSH;
      else
        r->flags &= ~IOf_FLUSH;
    }
  }
  if ((r->flags & IOf_FLUSH) && Zest_ZestIO_flush(fp) != 0) return false;
  return !Zest_ZestIO_error(fp);
}

// The default output handles saved while files are edited in place (the
// one in force when the loop over @ARGV started), each with a reference;
// null when no loop runs.
AV* g_argvout_stack;

GV* argvout_glob() { return Zest_gv_fetchpv("ARGVOUT", GVF_ADD, SVt_PVIO); }

// Ends the edit of the previous file: its new contents are complete once
// ARGVOUT is closed, so a failure is fatal rather than silently lost.
void close_inplace_output(const char* previous) {
  GV* out = argvout_glob();
  IO* io = GvGP(out) ? GvIOp(out) : nullptr;
  if (!io || !Zest_io_record(io)->ifp) return;
  if (!Zest_do_close(out, false))
    Zest_croak("Failed to close in-place edit file %s: %s\n", previous, strerror(errno));
}

// The name the original of `name` is kept under: every "*" of the
// extension replaced by the name, else the extension appended.
SV* backup_name(const char* name) {
  const char* ext = ZS_inplace;
  if (!strchr(ext, '*')) return Zest_sv_2mortal(Zest_newSVpvf("%s%s", name, ext));
  SV* backup = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  for (const char* p = ext; *p; ++p) {
    if (*p == '*')
      Zest_sv_catpvn(backup, name, strlen(name));
    else
      Zest_sv_catpvn(backup, p, 1);
  }
  return backup;
}

// Opens `name` (already in $ARGV) for in-place editing: the input reads
// the original, which is renamed to its backup or unlinked, and ARGVOUT
// writes a new file of the same name, mode, owner and group, and becomes
// the default output.  False (after a warning) when the file is skipped.
bool open_inplace(GV* gv, const char* name, STRLEN len) {
  if (len == 1 && name[0] == '-') {
    if (!Zest_do_open6(gv, "-", 1, nullptr, nullptr, 0)) return false;
    Zest_setdefout(Zest_gv_fetchpv("STDOUT", GVF_ADD, SVt_PVIO));
    return true;
  }
  auto skip = [&](const char* format, auto... args) {
    if (Zest_ckwarn_d(packWARN(23))) Zest_warner(packWARN(23), format, args...);
    if (Zest_gv_io(gv) && Zest_io_record(GvIOp(gv))->ifp) Zest_do_close(gv, false);
    return false;
  };
  if (!Zest_do_open_raw(gv, name, len, O_RDONLY, 0)) return skip("Can't open %s: %s", name, strerror(errno));
  struct stat st;
  if (fstat(Zest_ZestIO_fileno(Zest_io_record(GvIOp(gv))->ifp), &st) != 0 || !S_ISREG(st.st_mode))
    return skip("Can't do inplace edit: %s is not a regular file", name);
  // Without a backup the original keeps a second name until its
  // replacement exists, so that a failure to make that cannot lose it.
  const char* keep = nullptr;
  if (*ZS_inplace && strcmp(ZS_inplace, "*") != 0) {
    SV* backup = backup_name(name);
    if (rename(name, SvPV_nolen(backup)) != 0)
      return skip("Can't rename %s to %s: %s, skipping file", name, SvPV_nolen(backup), strerror(errno));
  } else {
    keep = SvPV_nolen(Zest_sv_2mortal(Zest_newSVpvf("%s.inplace-%ld~", name, static_cast<long>(getpid()))));
    if (link(name, keep) != 0) keep = nullptr;
    if (unlink(name) != 0) {
      const int err = errno;
      if (keep) unlink(keep);
      return skip("Can't remove %s: %s, skipping file", name, strerror(err));
    }
  }
  GV* out = argvout_glob();
  if (!Zest_do_open_raw(out, name, len, O_WRONLY | O_CREAT | O_EXCL, 0600)) {
    const int err = errno;
    if (keep) rename(keep, name);
    return skip("Can't do inplace edit on %s: %s", name, strerror(err));
  }
  if (keep) unlink(keep);
  Zest_setdefout(out);
  int fd = Zest_ZestIO_fileno(Zest_io_record(GvIOp(out))->ifp);
  fchmod(fd, st.st_mode & 07777);
  struct stat made;
  if (fstat(fd, &made) == 0 && (made.st_uid != st.st_uid || made.st_gid != st.st_gid)) {
    // Keeping the owner may be refused to an ordinary user: the edit
    // still stands.
    [[maybe_unused]] int ignored = fchown(fd, st.st_uid, st.st_gid);
  }
  return true;
}

// The next file of `@ARGV` on the ARGV handle, or standard input when
// `@ARGV` is empty as the iteration starts; false when none is left.
// With -i each file is edited in place through ARGVOUT.
bool next_argv_file(GV* gv, ZestIORecord* r) {
  AV* argv = GvAV(gv);
  bool starting = (r->flags & IOf_START) || !r->type;
  r->flags &= ~IOf_START;
  if (starting) r->lines = 0;
  SV* argv_name = GvSV(Zest_gv_add_by_type(gv, SVt_PV));
  SV* previous = ZS_inplace ? Zest_sv_2mortal(Zest_newSVsv(argv_name)) : nullptr;
  if (starting && ZS_inplace) {
    if (!g_argvout_stack) g_argvout_stack = Zest_newAV();
    Zest_av_push(g_argvout_stack, SvREFCNT_inc(ZS_defoutgv));
  }
  if (starting && (!argv || Zest_av_len(argv) < 0)) {
    Zest_sv_setpvn(argv_name, "-", 1);
    return Zest_do_open6(gv, "-", 1, nullptr, nullptr, 0);
  }
  while (argv && Zest_av_len(argv) >= 0) {
    SV* name = Zest_sv_2mortal(Zest_av_shift(argv));
    STRLEN len;
    const char* text = SvPV(name, &len);
    Zest_sv_setsv(argv_name, name);
    if (ZS_inplace) {
      close_inplace_output(SvPV_nolen(previous));
      if (open_inplace(gv, text, len)) return true;
      continue;
    }
    if (Zest_do_open6(gv, text, len, nullptr, nullptr, 0)) return true;
    if (Zest_ckwarn_d(packWARN(23))) Zest_warner(packWARN(23), "Can't open %s: %s", text, strerror(errno));
  }
  if (ZS_inplace) {
    close_inplace_output(SvPV_nolen(previous));
    SV* saved = g_argvout_stack && Zest_av_len(g_argvout_stack) >= 0 ? Zest_av_pop(g_argvout_stack) : nullptr;
    if (g_argvout_stack && Zest_av_len(g_argvout_stack) < 0) {
      // Kept only while a loop runs, so that no interpreter leaves it behind.
      SvREFCNT_dec(g_argvout_stack);
      g_argvout_stack = nullptr;
    }
    Zest_setdefout(saved ? reinterpret_cast<GV*>(saved) : Zest_gv_fetchpv("STDOUT", GVF_ADD, SVt_PVIO));
    SvREFCNT_dec(saved);
  }
  return false;
}

// The handle of print and printf (the first item with STACKED, else the
// default output handle); *items is set to the first item after it.
GV* output_handle(I32 mark, SV*** items) {
  *items = ZS_stack_base + mark + 1;
  if (ZS_op->op_flags & OPf_STACKED) return handle_of(*(*items)++, false);
  return ZS_defoutgv;
}

}  // namespace

// print, say: [handle] list.
OP* Zest_pp_print() {
  I32 mark = Zest_pop_mark();
  SV** items;
  GV* gv = output_handle(mark, &items);
  SV** last = ZS_stack_sp;
  IO* io;
  ZestIO* fp = output_stream(gv, &io);
  bool ok = fp != nullptr;
  if (ok) {
    SV* ofs = ZS_ofsgv ? GvSV(ZS_ofsgv) : Zest_io_special_sv(",");
    if (ofs && !SvOK(ofs)) ofs = nullptr;
    SV* ors = ZS_ors_sv ? ZS_ors_sv : Zest_io_special_sv("\\");
    for (SV** p = items; p <= last && ok; ++p) {
      ok = Zest_do_print(*p, fp);
      if (ok && ofs && p < last) ok = Zest_do_print(ofs, fp);
    }
    if (ok) {
      if (ZS_op->op_type == OP_SAY)
        ok = Zest_ZestIO_write(fp, "\n", 1) == 1;
      else if (ors && SvOK(ors))
        ok = Zest_do_print(ors, fp);
    }
    if (ok) ok = finish_output(gv, io, fp);
  }
  return Zest_return_one(mark, ok ? &ZS_sv_yes : &ZS_sv_undef);
}

// printf: [handle] format, list.
OP* Zest_pp_prtf() {
  I32 mark = Zest_pop_mark();
  SV** items;
  GV* gv = output_handle(mark, &items);
  IO* io;
  ZestIO* fp = output_stream(gv, &io);
  bool ok = fp != nullptr;
  if (ok) {
    SV* text = Zest_sv_newmortal();
    I32 count = static_cast<I32>(ZS_stack_sp - items + 1);
    if (count > 0) Zest_do_sprintf(text, count, items);
    ok = Zest_do_print(text, fp) && finish_output(gv, io, fp);
  }
  return Zest_return_one(mark, ok ? &ZS_sv_yes : &ZS_sv_undef);
}

// open: handle, [mode, [arguments]].
OP* Zest_pp_open() {
  I32 mark = Zest_pop_mark();
  SV** items = ZS_stack_base + mark + 1;
  SV** last = ZS_stack_sp;
  GV* gv = handle_of(items <= last ? *items : nullptr, true);
  if (!gv) Zest_croak("Can't use an undefined value as %s reference", "filehandle");
  ZestIORecord* r = Zest_io_record(Zest_gv_ion(gv));
  r->flags &= ~IOf_UNTAINT;
  SV* mode_and_name = items + 1 <= last ? items[1] : GvSV(gv);
  STRLEN len = 0;
  const char* text = mode_and_name ? SvPV(mode_and_name, &len) : "";
  I32 num_svs = items + 2 <= last ? static_cast<I32>(last - (items + 2) + 1) : 0;
  bool ok = Zest_do_open6(gv, text, len, nullptr, items + 2, num_svs);
  SV* result;
  if (ok) {
    result = Zest_op_targ(ZS_op);
    Zest_sv_setiv(result, ZS_forkprocess);
  } else {
    result = ZS_forkprocess == 0 ? &ZS_sv_no : &ZS_sv_undef;
  }
  return Zest_return_one(mark, result);
}

// close: [handle], the default output handle without one.
OP* Zest_pp_close() {
  GV* gv = ZS_defoutgv;
  SV** sp = ZS_stack_sp;
  if (Zest_op_operand_count(ZS_op)) gv = handle_of(*sp--, false);
  ZS_stack_sp = sp;
  bool ok = Zest_do_close(gv, true);
  SV** top = Zest_stack_extend(ZS_stack_sp, 1);
  *++top = ok ? &ZS_sv_yes : &ZS_sv_no;
  ZS_stack_sp = top;
  return ZS_op->op_next;
}

// binmode: handle, [layers]; the default is ":raw".
OP* Zest_pp_binmode() {
  SV** sp = ZS_stack_sp;
  int args = Zest_op_operand_count(ZS_op);
  if (args == 0) args = 1;
  SV* layers_sv = args > 1 ? *sp-- : nullptr;
  GV* gv = handle_of(*sp--, false);
  ZS_stack_sp = sp;
  const char* layers = layers_sv && SvOK(layers_sv) ? SvPV_nolen(layers_sv) : nullptr;
  IO* io = Zest_gv_io(gv);
  ZestIORecord* r = io ? Zest_io_record(io) : nullptr;
  bool ok = false;
  if (!r || !r->ifp) {
    Zest_report_evil_fh(gv);
    errno = EBADF;
  } else {
    ok = ZestIO_binmode(r->ifp, r->type, 0, layers);
    if (ok && r->ofp && r->ofp != r->ifp) ok = ZestIO_binmode(r->ofp, r->type, 0, layers);
  }
  SV** top = Zest_stack_extend(ZS_stack_sp, 1);
  *++top = ok ? &ZS_sv_yes : &ZS_sv_undef;
  ZS_stack_sp = top;
  return ZS_op->op_next;
}

// eof: [handle]; without one the handle last read, and with empty
// parentheses the whole of ARGV.
OP* Zest_pp_eof() {
  SV** sp = ZS_stack_sp;
  GV* gv;
  if (Zest_op_operand_count(ZS_op))
    gv = handle_of(*sp--, false);
  else if (ZS_op->op_flags & OPf_SPECIAL)
    gv = ZS_argvgv;
  else
    gv = ZS_last_in_gv;
  ZS_stack_sp = sp;
  bool at_end = Zest_do_eof(gv);
  if (at_end && gv && gv == ZS_argvgv && (ZS_op->op_flags & OPf_SPECIAL) && GvIOp(gv)) {
    // Empty parentheses: true only after the last file of @ARGV.
    ZestIORecord* r = Zest_io_record(GvIOp(gv));
    while (at_end && next_argv_file(gv, r)) at_end = Zest_do_eof(gv);
  }
  SV** top = Zest_stack_extend(ZS_stack_sp, 1);
  *++top = at_end ? &ZS_sv_yes : &ZS_sv_no;
  ZS_stack_sp = top;
  return ZS_op->op_next;
}

// fileno: handle → its descriptor, or undef.
OP* Zest_pp_fileno() {
  SV** sp = ZS_stack_sp;
  GV* gv = handle_of(*sp, false);
  IO* io = Zest_gv_io(gv);
  ZestIORecord* r = io ? Zest_io_record(io) : nullptr;
  if (r && r->ifp) {
    SV* targ = Zest_op_targ(ZS_op);
    Zest_sv_setiv(targ, Zest_ZestIO_fileno(r->ifp));
    *sp = targ;
  } else {
    *sp = &ZS_sv_undef;
  }
  return ZS_op->op_next;
}

// select: [handle] → the previous default output handle's name (or a
// reference to its glob when the name no longer leads to it).
OP* Zest_pp_select() {
  SV** sp = ZS_stack_sp;
  GV* newdef = Zest_op_operand_count(ZS_op) ? handle_of(*sp--, false) : nullptr;
  ZS_stack_sp = sp;
  GV* egv = ZS_defoutgv && GvGP(ZS_defoutgv) && GvEGV(ZS_defoutgv) ? GvEGV(ZS_defoutgv) : ZS_defoutgv;
  SV* result = &ZS_sv_undef;
  if (egv) {
    SV* targ = Zest_op_targ(ZS_op);
    Zest_gv_efullname4(targ, egv, nullptr, true);
    GV* named = Zest_gv_fetchsv(targ, GVF_NOADD_NOINIT, SVt_PVIO);
    result = named == egv ? targ : Zest_sv_2mortal(Zest_newRV(egv));
  }
  if (newdef) {
    Zest_gv_ion(newdef);
    Zest_setdefout(newdef);
  }
  SV** top = Zest_stack_extend(ZS_stack_sp, 1);
  *++top = result;
  ZS_stack_sp = top;
  return ZS_op->op_next;
}

// getc: [handle] → the next character, or undef at end of file.
OP* Zest_pp_getc() {
  SV** sp = ZS_stack_sp;
  GV* gv = Zest_op_operand_count(ZS_op) ? handle_of(*sp--, false) : ZS_stdingv;
  ZS_stack_sp = sp;
  IO* io = Zest_gv_io(gv);
  ZestIORecord* r = io ? Zest_io_record(io) : nullptr;
  SV* result = &ZS_sv_undef;
  if (!r || !r->ifp) {
    Zest_report_evil_fh(gv);
    errno = EBADF;
  } else {
    int ch = ZestIO_getc(r->ifp);
    if (ch != EOF) {
      char bytes[4] = {static_cast<char>(ch)};
      STRLEN len = 1;
      bool utf8 = ZestIO_isutf8(r->ifp) && ch >= 0xC0;
      if (utf8) {
        STRLEN width = ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        while (len < width && (ch = ZestIO_getc(r->ifp)) != EOF) bytes[len++] = static_cast<char>(ch);
      }
      result = Zest_op_targ(ZS_op);
      Zest_sv_setpvn(result, bytes, len);
      if (ZestIO_isutf8(r->ifp)) SvFLAGS(result) |= SVf_UTF8;
    }
  }
  SV** top = Zest_stack_extend(ZS_stack_sp, 1);
  *++top = result;
  ZS_stack_sp = top;
  return ZS_op->op_next;
}

// readline (<HANDLE>) and rcatline: one record in scalar context, all of
// them in list context.
OP* Zest_pp_readline() {
  if (ZS_op->op_flags & OPf_KIDS) {
    SV* operand = *ZS_stack_sp--;
    SvGETMAGIC(operand);
    ZS_last_in_gv = handle_of(operand, false);
  } else if (ZS_op->op_type == OP_READLINE) {
    ZS_last_in_gv = ZS_argvgv;
  }
  GV* gv = ZS_last_in_gv;
  U8 gimme = Zest_op_gimme(ZS_op);
  IO* io = Zest_gv_io(gv);
  if (!io && gv == ZS_argvgv && gv) io = Zest_gv_ion(gv);
  ZestIORecord* r = io ? Zest_io_record(io) : nullptr;
  ZestIO* fp = r ? r->ifp : nullptr;
  if (!fp && r && gv == ZS_argvgv && next_argv_file(gv, r)) fp = r->ifp;
  SV** sp = ZS_stack_sp;
  if (!fp) {
    if (!r || !(r->flags & IOf_START)) Zest_report_evil_fh(gv);
    if (gimme != OPf_WANT_LIST) {
      sp = Zest_stack_extend(sp, 1);
      *++sp = ZS_op->op_type == OP_RCATLINE ? Zest_op_targ(ZS_op) : &ZS_sv_undef;
    }
    ZS_stack_sp = sp;
    return ZS_op->op_next;
  }
  if (r->type == IoTYPE_WRONLY) Zest_report_wrongway_fh(gv, '>');
  for (;;) {
    SV* sv;
    STRLEN append = 0;
    if (gimme == OPf_WANT_LIST) {
      sv = Zest_sv_2mortal(Zest_newSV(80));
    } else {
      sv = Zest_op_targ(ZS_op);
      if (ZS_op->op_type == OP_RCATLINE) {
        STRLEN cur;
        SvPV_force(sv, &cur);
        append = cur;
      } else if (SvROK(sv)) {
        Zest_sv_unref_flags(sv, 0);
      }
    }
    bool slurp = ZS_rs && !SvOK(ZS_rs);
    bool got = Zest_sv_gets(sv, fp, append) != nullptr;
    if (!got && gimme != OPf_WANT_LIST && slurp && !(r->flags & IOf_NOLINE) && !Zest_ZestIO_error(fp)) {
      // An empty file read whole gives "" once.
      got = true;
    }
    if (!got) {
      Zest_ZestIO_clearerr(fp);
      if (gv == ZS_argvgv && next_argv_file(gv, r)) {
        fp = r->ifp;
        continue;
      }
      if (gv == ZS_argvgv) {
        Zest_do_close(gv, false);
        r->flags |= IOf_START;
      }
      if (gimme != OPf_WANT_LIST) {
        if (ZS_op->op_type != OP_RCATLINE) Zest_sv_set_undef(sv);
        sp = Zest_stack_extend(sp, 1);
        *++sp = sv;
      }
      break;
    }
    ++r->lines;
    r->flags |= IOf_NOLINE;
    SvSETMAGIC(sv);
    sp = Zest_stack_extend(sp, 1);
    *++sp = sv;
    if (gimme != OPf_WANT_LIST) break;
  }
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

OP* Zest_pp_rcatline() { return Zest_pp_readline(); }
