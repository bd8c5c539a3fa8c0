// Error and warning reporting: message building with the location suffix,
// fatal errors that unwind through the jump levels, and categorised
// warnings checked against the statement's warning bits.
#pragma once

#include <cstdarg>

#include "compiler/op.h"
#include "values/sv.h"

// Warning categories fixed by the interpreter.  A warning id packs up to
// four categories, one per byte, the first in the low byte.
enum : U32 {
  WARN_ALL = 0,
  WARN_DEPRECATED = 2,
  WARN_EXITING = 3,
  WARN_MISC = 12,
  WARN_NUMERIC = 13,
  WARN_OVERFLOW = 15,
  WARN_PACK = 16,
  WARN_PORTABLE = 17,
  WARN_RECURSION = 18,
  WARN_INTERNAL = 24,
  WARN_SIGNAL = 26,
  WARN_SYNTAX = 28,
  WARN_AMBIGUOUS = 29,
  WARN_DIGIT = 31,
  WARN_PRINTF = 34,
  WARN_QW = 36,
  WARN_UNINITIALIZED = 41,
  WARN_UNPACK = 42,
  WARN_UNTIE = 43,
  WARN_IMPRECISION = 46,
  WARN_SYSCALLS = 57,
  WARN_MISSING = 58,
  WARN_REDUNDANT = 59,
};
constexpr U32 packWARN(U32 a) { return a; }
constexpr U32 packWARN2(U32 a, U32 b) { return a | b << 8; }

// Eval state bits of ZS_in_eval.
enum : U8 {
  IN_EVAL = 0x01,
  IN_EVAL_KEEPERR = 0x04,
  IN_EVAL_REQUIRE = 0x08,
  IN_EVAL_RE_REPARSING = 0x10,
  // Constant folding runs ops at compile time: an error there only means
  // the expression is kept for run time (a jump with level 3, no message).
  IN_EVAL_FOLDING = 0x20,
};

// Global warning switches in ZS_dowarn: -w, -W, -X.
enum : U8 { G_WARN_ON = 0x1, G_WARN_ALL_ON = 0x2, G_WARN_ALL_OFF = 0x4 };

extern U8 ZS_in_eval;
extern U8 ZS_dowarn;
extern SV* ZS_errors;
extern SV* ZS_diehook;
extern SV* ZS_warnhook;
extern OP* ZS_restartop;
extern JMPENV* ZS_restartjmpenv;
// During global destruction one permanent value carries every message.
extern SV* ZS_mess_sv;

[[noreturn]] void Zest_croak(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Zest_die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Zest_vcroak(const char* fmt, va_list* args);
[[noreturn]] void Zest_croak_sv(SV* sv);
[[noreturn]] void Zest_die_sv(SV* sv);
[[noreturn]] void Zest_die_unwind(SV* exception);

void Zest_warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Zest_vwarn(const char* fmt, va_list* args);
void Zest_warn_sv(SV* sv);
void Zest_warner(U32 id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Zest_vwarner(U32 id, const char* fmt, va_list* args);
void Zest_ck_warner(U32 id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Zest_ck_warner_d(U32 id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool Zest_ckwarn(U32 id);
bool Zest_ckwarn_d(U32 id);
WarningBits Zest_new_warnings_bitfield(WarningBits old, const char* bits, STRLEN size);

SV* Zest_mess(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
SV* Zest_vmess(const char* fmt, va_list* args);
SV* Zest_mess_sv(SV* basemsg, bool consume);
void Zest_qerror(SV* err);
void Zest_write_to_stderr(SV* msv);
// Descriptor that error output goes to (the STDERR handle's, or 2).
int Zest_stderr_fd();

// The description of the op being run, or null outside the run loop.
const char* Zest_current_op_desc();
