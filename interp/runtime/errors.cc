// Fatal errors and warnings: every message is completed here with the
// location suffix, and every fatal error leaves through Zest_die_unwind.
#include "runtime/errors.h"

#include <cstring>
#include <unistd.h>

#include "compiler/opcodes.h"
#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "format/sv_printf.h"
#include "runtime/stacks.h"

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
  STRLEN len;
  const char* text = SvPV(msv, &len);
  int fd = Zest_stderr_fd();
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n <= 0) break;
    text += n;
    len -= n;
  }
}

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
  // Eval frames join with the context stack's EVAL records; with none
  // present every exception ends the program.
  Zest_write_to_stderr(message);
  Zest_my_failure_exit();
}

void Zest_vcroak(const char* fmt, va_list* args) {
  SV* exception = fmt ? Zest_vmess(fmt, args) : Zest_mess_sv(Zest_sv_2mortal(Zest_newSVpvn("Died", 4)), true);
  Zest_die_unwind(with_queued_errors(exception));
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

void Zest_croak_sv(SV* sv) { Zest_die_unwind(with_queued_errors(Zest_mess_sv(sv, false))); }
void Zest_die_sv(SV* sv) { Zest_croak_sv(sv); }

// ---------------------------------------------------------------------------
// Warnings

void Zest_warn_sv(SV* sv) { Zest_write_to_stderr(Zest_mess_sv(sv, false)); }

void Zest_vwarn(const char* fmt, va_list* args) { Zest_write_to_stderr(Zest_vmess(fmt, args)); }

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
  if (ZS_errors) {
    Zest_sv_catsv(ZS_errors, err);
  } else {
    Zest_warn("%s", SvPV_nolen(err));
  }
}
