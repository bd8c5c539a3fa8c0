/*
 * Gives the pack and version tests a fresh interpreter per test and plain Val descriptions of
 * values. Val is converted to a value cell on the way in (new_value) and read back on the way out
 * (read_value). pack and unpack make their cells mortal inside an ENTER/SAVETMPS scope, run the
 * engine through run_protected, and copy the results out before FREETMPS frees the cells. TearDown
 * destroys the interpreter with standard error captured, and fails the test if any value leaked or
 * a destruction report was written.
 */
#include "format_fixture.h"

#include <cmath>
#include <cstring>
#include <ostream>

#include "driver/jmpenv.h"
#include "format/pack.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"

// Integers of both kinds print in decimal, numbers with up to 15 significant digits (0.1 prints as
// "0.1"), and strings as their bytes.
std::string Val::text() const {
  switch (kind) {
    case Undef:
      return "undef";
    case Int:
    case Uint:
      return std::to_string(i);
    case Num: {
      char buf[64];
      snprintf(buf, sizeof buf, "%.15g", d);
      return buf;
    }
    case Str:
      return s;
  }
  return "";
}

// Int, Uint and Num compare by numeric value across kinds, so Val(1) equals Val(1.0) and a NaN
// equals a NaN. Strings must match in both bytes and the utf8 flag, and Undef equals only Undef.
bool Val::operator==(const Val& other) const {
  const bool numeric = kind == Int || kind == Uint || kind == Num;
  const bool other_numeric = other.kind == Int || other.kind == Uint || other.kind == Num;
  if (numeric && other_numeric) {
    const double a = kind == Num ? d : static_cast<double>(i);
    const double b = other.kind == Num ? other.d : static_cast<double>(other.i);
    return a == b || (std::isnan(a) && std::isnan(b));
  }
  if (kind != other.kind) return false;
  return kind == Undef || (s == other.s && utf8 == other.utf8);
}

std::ostream& operator<<(std::ostream& out, const Val& v) {
  if (v.kind == Val::Str) return out << '"' << v.s << '"' << (v.utf8 ? " (utf8)" : "");
  return out << v.text();
}

void InterpFixture::SetUp() {
  ZS_zest_destruct_level = 2;
  interp_ = zest_alloc();
  zest_construct(interp_);
  // Messages of a running program, not of a destruction.
  ZS_phase = ZEST_PHASE_RUN;
  ZS_dowarn = G_WARN_ON;
}

void InterpFixture::TearDown() {
  // Warnings are switched off before destruction. Standard error is captured around zest_destruct
  // so that any report it writes is checked below rather than printed.
  ZS_dowarn = 0;
  ::testing::internal::CaptureStderr();
  zest_destruct(interp_);
  const std::string report = ::testing::internal::GetCapturedStderr();
  zest_free(interp_);
  // Both checks run after the interpreter is freed, so a leak or a report fails the test that
  // caused it.
  EXPECT_EQ(ZS_destruct_leaked, 0) << "values leaked by the test";
  EXPECT_EQ(report, "") << "destruction report";
}

SV* new_value(const Val& v) {
  switch (v.kind) {
    case Val::Undef:
      return Zest_newSV(0);
    case Val::Int:
      // An Int outside the signed range becomes an unsigned value if it fits, and a floating value
      // otherwise.
      if (v.i > IV_MAX) return v.i <= UV_MAX ? Zest_newSVuv(static_cast<UV>(v.i)) : Zest_newSVnv(static_cast<NV>(v.i));
      if (v.i < IV_MIN) return Zest_newSVnv(static_cast<NV>(v.i));
      return Zest_newSViv(static_cast<IV>(v.i));
    case Val::Uint:
      return Zest_newSVuv(static_cast<UV>(v.i));
    case Val::Num:
      return Zest_newSVnv(v.d);
    case Val::Str: {
      SV* sv = Zest_newSVpvn(v.s.data(), v.s.size());
      // Only the flag is set and the bytes are not converted, so a chars() string must already
      // hold UTF-8 bytes.
      if (v.utf8) SvFLAGS(sv) |= SVf_UTF8;
      return sv;
    }
  }
  return nullptr;
}

Val read_value(SV* sv) {
  Val v;
  // The integer flag is tested first, then the numeric one, then the string one, so a cell with
  // several flags reads as its integer. A cell with none of them reads as Undef.
  if (SvIOK(sv)) {
    v.kind = SvIsUV(sv) ? Val::Uint : Val::Int;
    v.i = SvIsUV(sv) ? static_cast<long long>(SvUVX(sv)) : SvIVX(sv);
  } else if (SvNOK(sv)) {
    v.kind = Val::Num;
    v.d = SvNVX(sv);
  } else if (SvPOK(sv)) {
    v.kind = Val::Str;
    v.s.assign(SvPVX(sv), SvCUR(sv));
    v.utf8 = SvUTF8(sv) != 0;
  }
  return v;
}

// JMPENV_PUSH returns level 0 on entry and a nonzero level when a fatal error jumps back, so fn
// runs only on the first pass. The capture of standard error is ended on both paths.
PackOutcome run_protected(void (*fn)(void*), void* data) {
  PackOutcome outcome;
  ::testing::internal::CaptureStderr();
  JMPENV env;
  int level;
  JMPENV_PUSH(env, level);
  if (level == 0) fn(data);
  JMPENV_POP(env);
  outcome.errors = ::testing::internal::GetCapturedStderr();
  outcome.died = level != 0;
  return outcome;
}

namespace {

// The engine's arguments travel in this struct because a lambda that converts to a plain function
// pointer cannot capture them.
struct PackCall {
  const std::string* tmpl;
  SV** values;
  size_t count;
  SV* target;
};

struct UnpackCall {
  const std::string* tmpl;
  SV* data;
  U32 flags;
  I32 pushed;
};

}  // namespace

// Each value and the target start as mortals, so FREETMPS frees them whether or not the engine
// died. The bytes are copied out before that happens.
PackOutcome pack(const std::string& tmpl, const std::vector<Val>& values, const Val& start) {
  ENTER;
  SAVETMPS;
  std::vector<SV*> cells;
  for (const Val& v : values) cells.push_back(Zest_sv_2mortal(new_value(v)));
  SV* target = Zest_sv_2mortal(new_value(start));
  PackCall call{&tmpl, cells.data(), cells.size(), target};
  PackOutcome outcome = run_protected(
      [](void* p) {
        auto* c = static_cast<PackCall*>(p);
        Zest_packlist(c->target, c->tmpl->data(), c->tmpl->data() + c->tmpl->size(), c->values, c->values + c->count);
      },
      &call);
  // A target with no string flag, such as one started as undef and left untouched by a fatal
  // error, gives empty bytes.
  if (SvPOK(target)) outcome.bytes.assign(SvPVX(target), SvCUR(target));
  outcome.utf8 = SvUTF8(target) != 0;
  FREETMPS;
  LEAVE;
  return outcome;
}

PackOutcome unpack(const std::string& tmpl, const Val& data, bool scalar) {
  ENTER;
  SAVETMPS;
  SV** sp_before = ZS_stack_sp;
  // The depth is kept as an offset from the stack base, and the stack is reset to it afterwards,
  // whether or not the engine died.
  const ptrdiff_t depth = ZS_stack_sp - ZS_stack_base;
  (void)sp_before;
  SV* data_sv = Zest_sv_2mortal(new_value(data));
  // UTF-8 data is unpacked by characters. A scalar call asks for only the first result, as in
  // scalar context.
  U32 flags = (SvUTF8(data_sv) ? PACKF_DO_UTF8 : 0) | (scalar ? PACKF_ONLY_ONE : 0);
  UnpackCall call{&tmpl, data_sv, flags, 0};
  PackOutcome outcome = run_protected(
      [](void* p) {
        auto* c = static_cast<UnpackCall*>(p);
        const char* s = SvPVX(c->data);
        c->pushed = Zest_unpackstring(c->tmpl->data(), c->tmpl->data() + c->tmpl->size(), s, s + SvCUR(c->data),
                                      c->flags);
      },
      &call);
  if (!outcome.died)
    for (I32 i = 0; i < call.pushed; ++i) outcome.values.push_back(read_value(ZS_stack_base[depth + 1 + i]));
  ZS_stack_sp = ZS_stack_base + depth;
  FREETMPS;
  LEAVE;
  return outcome;
}

std::string hex(const char* digits) {
  std::string out;
  // Reads two digits at a time and ignores an odd trailing digit: hex("010") is "\x01".
  for (const char* p = digits; p[0] && p[1]; p += 2) out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The high nibble comes first and the digits are lowercase: the byte 0x1f gives "1f".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}
