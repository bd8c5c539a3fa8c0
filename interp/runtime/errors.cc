// Fatal errors and warnings: every message is completed here with the
// location suffix, and every fatal error leaves through Zest_die_unwind.
#include "runtime/errors.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "format/sv_printf.h"
#include "io/doio.h"
#include "io/zestio.h"
#include "runtime/context.h"
#include "runtime/pp_eval.h"
#include "runtime/pp_sub.h"
#include "runtime/stacks.h"
#include "values/gv.h"
#include "values/hv.h"

U8 ZS_in_eval = 0;
U8 ZS_dowarn = 0;
SV* ZS_errors = nullptr;
SV* ZS_diehook = nullptr;
SV* ZS_warnhook = nullptr;
OP* ZS_restartop = nullptr;
JMPENV* ZS_restartjmpenv = nullptr;

OP* ZS_op = nullptr;
COP ZS_compiling;
COP* ZS_curcop = &ZS_compiling;

const char* Zest_current_op_desc() { return ZS_op ? ZS_op_desc[ZS_op->op_type] : nullptr; }

int Zest_stderr_fd() { return STDERR_FILENO; }

// ---------------------------------------------------------------------------
// Messages

SV* ZS_mess_sv = nullptr;

static SV* message_value() {
  if (ZS_phase == ZEST_PHASE_DESTRUCT) {
    if (!ZS_mess_sv) ZS_mess_sv = Zest_newSV(0);
    Zest_sv_setpvn(ZS_mess_sv, "", 0);
    return ZS_mess_sv;
  }
  return Zest_sv_2mortal(Zest_newSVpvn("", 0));
}

namespace {

// ", <NAME> line N" after a handle was read from: the line count of the
// handle read last ("chunk" when records are not single lines).
void append_last_read(SV* sv) {
  GV* gv = ZS_last_in_gv;
  if (!gv || !isGV_with_GP(gv) || !GvIOp(gv) || IoLINES(GvIOp(gv)) <= 0) return;
  const char* name = gv == ZS_argvgv ? "" : GvNAME(gv);
  bool lines = !ZS_rs || (SvPOK(ZS_rs) && SvCUR(ZS_rs) == 1 && SvPVX(ZS_rs)[0] == '\n');
  Zest_sv_catpvf(sv, ", <%s> %s %ld", name, lines ? "line" : "chunk", static_cast<long>(IoLINES(GvIOp(gv))));
}

}  // namespace

SV* Zest_mess_sv(SV* basemsg, bool consume) {
  if (SvROK(basemsg)) {
    if (consume) return basemsg;
    SV* copy = message_value();
    Zest_sv_setsv(copy, basemsg);
    return copy;
  }
  SV* sv;
  if (consume && SvPOK(basemsg)) {
    sv = basemsg;
  } else {
    sv = message_value();
    Zest_sv_setsv(sv, basemsg);
  }
  STRLEN len;
  const char* text = SvPV(sv, &len);
  if (len == 0 || text[len - 1] != '\n') {
    const COP* cop = ZS_curcop;
    if (cop && cop->cop_line)
      Zest_sv_catpvf(sv, " at %s line %ld", cop->cop_file ? cop->cop_file : "-", (long)cop->cop_line);
    append_last_read(sv);
    if (ZS_phase == ZEST_PHASE_DESTRUCT) Zest_sv_catpvn(sv, " during global destruction", 26);
    Zest_sv_catpvn(sv, ".\n", 2);
  }
  return sv;
}

SV* Zest_vmess(const char* fmt, va_list* args) {
  SV* sv = message_value();
  Zest_sv_vcatpvfn(sv, fmt, strlen(fmt), args, nullptr, 0, nullptr);
  return Zest_mess_sv(sv, true);
}

SV* Zest_mess(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  SV* sv = Zest_vmess(fmt, &args);
  va_end(args);
  return sv;
}

void Zest_write_to_stderr(SV* msv) {
  // Through the STDERR handle (wherever it was reopened to) while it is
  // there; straight to descriptor 2 before and during destruction.  The
  // exit status of a fatal error comes from errno: writing the message
  // must not change it.
  int saved_errno = errno;
  IO* io = ZS_phase != ZEST_PHASE_DESTRUCT && ZS_stderrgv && GvGP(ZS_stderrgv) ? Zest_gv_io(ZS_stderrgv) : nullptr;
  ZestIO* fp = io ? IoOFP(io) : nullptr;
  STRLEN len;
  const char* text = SvPV(msv, &len);
  if (fp) {
    // The bytes as they are: a message is never re-encoded.
    Zest_ZestIO_write(fp, text, len);
    Zest_ZestIO_flush(fp);
    errno = saved_errno;
    return;
  }
  int fd = Zest_stderr_fd();
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n <= 0) break;
    text += n;
    len -= n;
  }
}

// ---------------------------------------------------------------------------
// $SIG{__DIE__} and $SIG{__WARN__}

namespace {

// The code a hook value names: a code reference, or a sub name.
CV* hook_code(SV* hook) {
  if (!hook || !SvOK(hook)) return nullptr;
  if (SvROK(hook)) return SvTYPE(SvRV(hook)) == SVt_PVCV ? reinterpret_cast<CV*>(SvRV(hook)) : nullptr;
  STRLEN len;
  const char* name = SvPV(hook, &len);
  if (len == 0 || !strcmp(name, "IGNORE") || !strcmp(name, "DEFAULT")) return nullptr;
  GV* gv = Zest_gv_fetchpvn_flags(name, len, 0, SVt_PVCV);
  return gv && GvGP(gv) ? GvCV(gv) : nullptr;
}

// The value of $SIG{NAME} for a hook, or the one set through its magic.
SV* hook_value(SV* set, const char* name) {
  if (set) return set;
  GV* sig = ZS_defstash ? Zest_gv_fetchpvn_flags("SIG", 3, 0, SVt_PVHV) : nullptr;
  if (!sig || !GvGP(sig) || !GvHV(sig)) return nullptr;
  SV** slot = Zest_hv_fetch(GvHV(sig), name, I32(strlen(name)), false);
  return slot ? *slot : nullptr;
}

// Calls the hook with a read-only copy of the message; true when it ran.
// A hook that is already running is not entered again.
bool run_hook(SV* set, const char* name, SV* message, int kind) {
  CV* cv = hook_code(hook_value(set, name));
  if (!cv || CvDEPTH(cv) != 0 || (!CvROOT(cv) && !CvXSUB(cv))) return false;
  ENTER;
  SV* copy = Zest_newSVsv(message);
  SvFLAGS(copy) |= SVf_READONLY;
  Zest_save_freesv(copy);
  Zest_save_freesv(SvREFCNT_inc(cv));
  Zest_push_stackinfo(kind);
  Zest_push_mark();
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = copy;
  ZS_stack_sp = sp;
  Zest_call_sv(cv, WANT_VOID | CALL_DISCARD);
  Zest_pop_stackinfo();
  LEAVE;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fatal errors

// Queued compile errors are delivered ahead of the exception.
static SV* with_queued_errors(SV* exception) {
  if (!ZS_errors || !SvPOK(ZS_errors) || SvCUR(ZS_errors) == 0 || SvROK(exception)) return exception;
  Zest_sv_catsv(ZS_errors, exception);
  SV* combined = Zest_sv_mortalcopy_flags(ZS_errors, 0);
  Zest_sv_setpvn(ZS_errors, "", 0);
  return combined;
}

void Zest_die_unwind(SV* exception) {
  if (ZS_in_eval & IN_EVAL_FOLDING) JMPENV_JUMP(3);
  SV* message = Zest_sv_mortalcopy_flags(exception, 0);
  if (ZS_in_eval) {
    if (ZS_in_eval & IN_EVAL_KEEPERR) {
      Zest_ck_warner_d(packWARN(WARN_MISC), "\t(in cleanup) %s", SvPV_nolen(message));
    } else {
      // Code run while unwinding already sees the error.  The copy loses
      // its temporary flag so that the assignment copies its text instead
      // of taking it: $@ is set from it again after unwinding.
      SvFLAGS(message) &= ~SVs_TEMP;
      Zest_sv_setsv(Zest_errsv(), message);
    }
    Zest_unwind_to_eval(message);
  }
  Zest_write_to_stderr(message);
  Zest_my_failure_exit();
}

namespace {

[[noreturn]] void throw_exception(SV* exception) {
  exception = with_queued_errors(exception);
  if (ZS_phase != ZEST_PHASE_DESTRUCT) run_hook(ZS_diehook, "__DIE__", exception, STACK_DIEHOOK);
  Zest_die_unwind(exception);
}

}  // namespace

void Zest_vcroak(const char* fmt, va_list* args) {
  SV* exception = fmt ? Zest_vmess(fmt, args) : Zest_mess_sv(Zest_errsv(), false);
  throw_exception(exception);
}

void Zest_croak(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Zest_vcroak(fmt, &args);
}

void Zest_die(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Zest_vcroak(fmt, &args);
}

void Zest_croak_sv(SV* sv) { throw_exception(Zest_mess_sv(sv, false)); }
void Zest_die_sv(SV* sv) { Zest_croak_sv(sv); }

// ---------------------------------------------------------------------------
// Warnings

namespace {

void deliver_warning(SV* message) {
  if (ZS_phase != ZEST_PHASE_DESTRUCT && run_hook(ZS_warnhook, "__WARN__", message, STACK_WARNHOOK)) return;
  Zest_write_to_stderr(message);
}

}  // namespace

void Zest_warn_sv(SV* sv) { deliver_warning(Zest_mess_sv(sv, false)); }

void Zest_vwarn(const char* fmt, va_list* args) { deliver_warning(Zest_vmess(fmt, args)); }

void Zest_warn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Zest_vwarn(fmt, &args);
  va_end(args);
}

namespace {

bool category_bit(WarningBits bits, U32 category, U32 which) {
  U32 bit = 2 * category + which;
  if (bit / 8 >= bits[0]) return false;
  const U8* bytes = reinterpret_cast<const U8*>(bits + 1);
  return (bytes[bit / 8] >> (bit % 8)) & 1;
}

bool any_packed(WarningBits bits, U32 id, U32 which) {
  for (int i = 0; i < 4; ++i) {
    U32 category = (id >> (8 * i)) & 0xff;
    if (i > 0 && category == 0) break;
    if (category_bit(bits, category, which)) return true;
  }
  return false;
}

bool common_check(WarningBits w, U32 id) {
  if (w == ZS_WARNINGS_ALL) return true;
  if (w == ZS_WARNINGS_NONE) return false;
  return any_packed(w, id, 0);
}

bool is_fatal(U32 id) {
  const COP* cop = ZS_curcop;
  if (!cop || Zest_warnings_special(cop->cop_warnings)) return false;
  return category_bit(cop->cop_warnings, WARN_ALL, 1) || any_packed(cop->cop_warnings, id, 1);
}

}  // namespace

bool Zest_ckwarn(U32 id) {
  if (ZS_dowarn & G_WARN_ALL_ON) return true;
  if (ZS_dowarn & G_WARN_ALL_OFF) return false;
  const COP* cop = ZS_curcop;
  if (!cop || cop->cop_warnings == ZS_WARNINGS_STD) return ZS_dowarn & G_WARN_ON;
  return common_check(cop->cop_warnings, id);
}

bool Zest_ckwarn_d(U32 id) {
  if (ZS_dowarn & G_WARN_ALL_ON) return true;
  if (ZS_dowarn & G_WARN_ALL_OFF) return false;
  const COP* cop = ZS_curcop;
  if (!cop || cop->cop_warnings == ZS_WARNINGS_STD) return true;
  return common_check(cop->cop_warnings, id);
}

void Zest_vwarner(U32 id, const char* fmt, va_list* args) {
  bool fatal = ZS_warnhook == &ZS_sv_placeholder || (is_fatal(id) && !(ZS_in_eval & IN_EVAL_KEEPERR));
  if (fatal) {
    // Mid-compilation with errors already counted, it joins them.
    if (ZS_parser && ZS_parser->errors) {
      Zest_qerror(Zest_vmess(fmt, args));
      return;
    }
    Zest_vcroak(fmt, args);
  }
  Zest_vwarn(fmt, args);
}

void Zest_warner(U32 id, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Zest_vwarner(id, fmt, &args);
  va_end(args);
}

void Zest_ck_warner(U32 id, const char* fmt, ...) {
  if (!Zest_ckwarn(id)) return;
  va_list args;
  va_start(args, fmt);
  Zest_vwarner(id, fmt, &args);
  va_end(args);
}

void Zest_ck_warner_d(U32 id, const char* fmt, ...) {
  if (!Zest_ckwarn_d(id)) return;
  va_list args;
  va_start(args, fmt);
  Zest_vwarner(id, fmt, &args);
  va_end(args);
}

WarningBits Zest_new_warnings_bitfield(WarningBits old, const char* bits, STRLEN size) {
  STRLEN bytes = size > 17 ? size : 17;
  WarningBits block;
  if (old && !Zest_warnings_special(old))
    block = static_cast<WarningBits>(Zest_safesysrealloc(old, sizeof(U32) + bytes));
  else
    block = static_cast<WarningBits>(Zest_safesysmalloc(sizeof(U32) + bytes));
  block[0] = static_cast<U32>(size);
  U8* out = reinterpret_cast<U8*>(block + 1);
  memcpy(out, bits, size);
  if (bytes > size) memset(out + size, 0, bytes - size);
  return block;
}

void Zest_qerror(SV* err) {
  if (ZS_in_eval & IN_EVAL_KEEPERR) {
    Zest_ck_warner_d(packWARN(WARN_MISC), "\t(in cleanup) %s", SvPV_nolen(err));
  } else if (ZS_in_eval) {
    Zest_sv_catsv(Zest_errsv(), err);
  } else if (ZS_errors) {
    Zest_sv_catsv(ZS_errors, err);
  } else {
    Zest_warn("%s", SvPV_nolen(err));
  }
}
