// Numeric literals: decimal integers and floats, hexadecimal (with
// hexadecimal floats), octal and binary, with underscores between digits,
// and version strings.
#include <cmath>
#include <cstring>

#include "compiler/lex_internal.h"
#include "compiler/op_build.h"
#include "runtime/errors.h"
#include "values/mg.h"
#include "values/numeric.h"
#include "values/unicode/utf8.h"

namespace {

// Size of the digit buffer for decimal literals. copy_digits croaks "Number too long" once a
// further digit would leave no byte for the terminating NUL.
constexpr size_t kNumberBuffer = 256;

// Limits hex_value to the radix 1 << shift. For example, with shift 3, '8' gives 8, which is not
// below 8, so the result is -1. A non-hex character is already -1.
int radix_digit(char c, int shift) {
  int d = hex_value(c);
  return d < (1 << shift) ? d : -1;
}

void misplaced_underscore() { Zest_ck_warner(packWARN(WARN_SYNTAX), "Misplaced _ in number"); }

OP* const_op(SV* sv) { return Zest_newSVOP(OP_CONST, 0, sv); }

// Hexadecimal, octal and binary.  `s` is after the prefix (the leading 0
// for octal).
const char* scan_radix(const char* s, const char* end, int shift, OP** opp) {
  // These tables are indexed by shift. Only 1, 3 and 4 reach them, so the null slots are never
  // read.
  static const char* const kind[] = {nullptr, "binary", nullptr, "octal", "hexadecimal"};
  static const char* const Kind[] = {nullptr, "Binary", nullptr, "Octal", "Hexadecimal"};
  static const char* const max[] = {nullptr, "0b11111111111111111111111111111111", nullptr, "037777777777",
                                    "0xffffffff"};
  // u collects the value while it fits in a UV. After an overflow, n carries on the value as a
  // float.
  UV u = 0;
  NV n = 0;
  bool overflowed = false;
  bool any_digit = false;
  bool last_underscore = false;
  // An underscore straight after the prefix (as in 0x_1) is misplaced, so it is warned about here.
  if (s < end && *s == '_') {
    misplaced_underscore();
    last_underscore = true;
    ++s;
  }
  for (; s < end; ++s) {
    char c = *s;
    if (c == '_') {
      if (last_underscore) misplaced_underscore();
      last_underscore = true;
      continue;
    }
    int d = radix_digit(c, shift);
    if (d < 0) {
      if (shift == 3 && (c == '8' || c == '9')) Zest_croak("Illegal octal digit '%c'", c);
      if (shift == 1 && is_digit(c)) Zest_croak("Illegal binary digit '%c'", c);
      break;
    }
    any_digit = true;
    last_underscore = false;
    if (!overflowed) {
      // If the top `shift` bits of u are already set, shifting would lose them. The digit then
      // falls through to the float step, so it is still counted: n = NV(u), then n = n * radix +
      // d.
      if (u >> (sizeof(UV) * 8 - shift)) {
        overflowed = true;
        n = NV(u);
        Zest_ck_warner_d(packWARN(WARN_OVERFLOW), "Integer overflow in %s number", kind[shift]);
      } else {
        u = (u << shift) | UV(d);
        continue;
      }
    }
    n = n * NV(1 << shift) + d;
  }
  // A lone 0x_ was already warned about at the prefix. So a trailing underscore is only reported
  // when some digit came before it.
  if (last_underscore && any_digit) misplaced_underscore();

  // A hexadecimal float: a fraction and a binary exponent.
  if (shift == 4 && s < end && (*s == '.' || *s == 'p' || *s == 'P')) {
    const char* p = s;
    // The fraction carries on from the integer part. After an integer overflow it starts from 0,
    // and the result uses n instead.
    UV mantissa = overflowed ? 0 : u;
    int exponent_adjust = 0;
    bool mantissa_overflow = overflowed;
    // In 0x1.foo the dot is not part of the number. Only the integer is taken, and the dot is left
    // for the next token.
    if (*p == '.' && p + 1 < end && radix_digit(p[1], 4) < 0 && p[1] != 'p' && p[1] != 'P') {
      p = s;  // `0x1.` followed by something else: a concatenation
    } else {
      if (*p == '.') {
        for (++p; p < end && (radix_digit(*p, 4) >= 0 || *p == '_'); ++p) {
          if (*p == '_') continue;
          // Once the mantissa's top nibble is set, further fraction digits are dropped. The
          // exponent is left unchanged for them.
          if (mantissa >> (sizeof(UV) * 8 - 4)) {
            mantissa_overflow = true;
            continue;
          }
          mantissa = (mantissa << 4) | UV(radix_digit(*p, 4));
          // Each fraction digit shifts the mantissa by 4 bits, so the exponent is lowered by 4.
          // For 0x1.8p1: mantissa 0x18 = 24, adjust -4, exponent 1, total -3, and ldexp(24, -3) =
          // 3.
          exponent_adjust -= 4;
        }
      }
      if (p < end && (*p == 'p' || *p == 'P')) {
        const char* e = p + 1;
        bool negative = false;
        if (e < end && (*e == '+' || *e == '-')) negative = *e++ == '-';
        if (e < end && is_digit(*e)) {
          long exponent = 0;
          for (; e < end && (is_digit(*e) || *e == '_'); ++e) {
            if (*e == '_') continue;
            // Digits past 100000 no longer grow the exponent, so `long` cannot overflow. Such
            // totals then draw the overflow or underflow warning.
            if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
          }
          if (mantissa_overflow) Zest_ck_warner(packWARN(WARN_OVERFLOW), "Hexadecimal float: mantissa overflow");
          if (negative) exponent = -exponent;
          long total = exponent + exponent_adjust;
          if (total < -1100) Zest_ck_warner(packWARN(WARN_OVERFLOW), "Hexadecimal float: exponent underflow");
          if (total > 1100) Zest_ck_warner(packWARN(WARN_OVERFLOW), "Hexadecimal float: exponent overflow");
          // After an integer overflow, only the written exponent is applied to n. The fraction's
          // adjustment is not used.
          NV base = overflowed ? n : NV(mantissa);
          *opp = const_op(Zest_newSVnv(std::ldexp(base, int(overflowed ? exponent : total))));
          return e;
        }
      }
      // A fraction with no p-exponent is not a float. The integer alone is returned, and the scan
      // resumes at the dot.
      p = s;
    }
  }

  if (overflowed) {
    // Literals above the 32-bit maximum draw a portability warning.
    if (n > 4294967295.0) Zest_ck_warner(packWARN(WARN_PORTABLE), "%s number > %s non-portable", Kind[shift], max[shift]);
    *opp = const_op(Zest_newSVnv(n));
  } else {
    if (u > 0xffffffffu) Zest_ck_warner(packWARN(WARN_PORTABLE), "%s number > %s non-portable", Kind[shift], max[shift]);
    *opp = const_op(u <= UV(IV_MAX) ? Zest_newSViv(IV(u)) : Zest_newSVuv(u));
  }
  return s;
}

// Appends the digits at `s` (underscores dropped, misplaced ones warned
// about) to `buf`.
const char* copy_digits(const char* s, const char* end, char* buf, size_t* len) {
  bool last_underscore = false;
  bool first = true;
  for (; s < end && (is_digit(*s) || *s == '_'); ++s, first = false) {
    if (*s == '_') {
      if (first || last_underscore) misplaced_underscore();
      last_underscore = true;
      continue;
    }
    last_underscore = false;
    if (*len + 1 >= kNumberBuffer) Zest_croak("Number too long");
    buf[(*len)++] = *s;
  }
  if (last_underscore) misplaced_underscore();
  return s;
}

}  // namespace

// Each dotted decimal component becomes one character. Once any component exceeds 255, the value
// is upgraded to UTF-8, together with the components already stored. For example, v1.22.333 gives
// bytes 1 and 22, then 333 encoded as UTF-8.
const char* Zest_scan_vstring(const char* s, const char* end, SV* sv) {
  const char* text = s;
  if (s < end && *s == 'v') ++s;
  Zest_sv_setpvn(sv, "", 0);
  bool utf8 = false;
  while (s < end && is_digit(*s)) {
    UV component = 0;
    bool overflowed = false;
    for (; s < end && (is_digit(*s) || *s == '_'); ++s) {
      if (*s == '_') continue;
      // This check catches a component * 10 + 9 that would exceed the maximum UV. An overflowing
      // component becomes UV_MAX.
      if (component > (UV(-1) - 9) / 10) overflowed = true;
      else component = component * 10 + UV(*s - '0');
    }
    if (overflowed) {
      Zest_ck_warner_d(packWARN(WARN_OVERFLOW), "Integer overflow in decimal number");
      component = UV(-1);
    }
    if (component > 255 && !utf8) {
      Zest_sv_utf8_upgrade(sv);
      utf8 = true;
    }
    U8 bytes[16];
    U8* e = bytes;
    if (utf8) e = Zest_uvchr_to_utf8(bytes, component);
    else *e++ = U8(component);
    Zest_sv_catpvn_flags(sv, reinterpret_cast<const char*>(bytes), STRLEN(e - bytes), 0);
    // A dot continues the version only when a digit follows it. So 1.2. stops before the last dot.
    if (s + 1 < end && *s == '.' && is_digit(s[1])) ++s;
    else break;
  }
  // The literal as written goes with the value: version checks read it.
  Zest_sv_magic(sv, nullptr, 'V', text, I32(s - text));
  return s;
}

const char* Zest_scan_num(const char* start, const char* end, OP** opp) {
  const char* s = start;
  if (s >= end || !(is_digit(*s) || *s == '.')) Zest_croak("panic: scan_num, *s=%d", s < end ? *s : 0);
  // A leading 0 followed by x, b, a digit or _ picks the radix. A plain 0 or 0.5 falls through to
  // the decimal path.
  if (*s == '0' && s + 1 < end) {
    char c = s[1];
    if (c == 'x' || c == 'X') return scan_radix(s + 2, end, 4, opp);
    if (c == 'b' || c == 'B') return scan_radix(s + 2, end, 1, opp);
    if (is_digit(c) || c == '_') return scan_radix(s + 1, end, 3, opp);
  }

  // Two dots between digits make a version string.
  const char* p = s;
  int dots = 0;
  // Only dots followed by a digit are counted. So 1.2.3 counts 2 and becomes a version string,
  // while 1.2 stays decimal. A leading dot is excluded by the is_digit(*s) test below.
  while (p < end && (is_digit(*p) || *p == '_' || (*p == '.' && p + 1 < end && is_digit(p[1])))) {
    if (*p == '.') ++dots;
    ++p;
  }
  if (dots >= 2 && is_digit(*s)) {
    SV* sv = Zest_sv_newmortal();
    const char* after = Zest_scan_vstring(s, end, sv);
    *opp = const_op(SvREFCNT_inc(sv));
    return after;
  }

  char buf[kNumberBuffer];
  size_t len = 0;
  bool is_float = false;
  s = copy_digits(s, end, buf, &len);
  // A second dot keeps 1..5 as a range. A dot at the very end of the buffer still makes 1. a
  // float.
  if (s + 1 < end && *s == '.' && s[1] != '.') {
    is_float = true;
    buf[len++] = '.';
    s = copy_digits(s + 1, end, buf, &len);
  } else if (s + 1 == end && *s == '.') {
    is_float = true;
    ++s;
  }
  // An e without digits after it is not an exponent. It is left unread, and the number stays an
  // integer.
  if (s < end && (*s == 'e' || *s == 'E')) {
    const char* e = s + 1;
    if (e < end && (*e == '+' || *e == '-')) ++e;
    if (e < end && is_digit(*e)) {
      is_float = true;
      if (len + 2 >= kNumberBuffer) Zest_croak("Number too long");
      buf[len++] = 'e';
      // Only a minus sign needs copying. A plus is dropped.
      if (s[1] == '-') buf[len++] = '-';
      s = copy_digits(e, end, buf, &len);
    }
  }
  buf[len] = '\0';
  if (!is_float) {
    UV value = 0;
    const char* digits_end = nullptr;
    // grok_atoUV must consume all of buf. A value too big for a UV fails here and becomes an NV
    // through atof. A value up to IV_MAX becomes an IV, and a larger one a UV.
    if (Zest_grok_atoUV(buf, &value, &digits_end) && digits_end == buf + len) {
      *opp = const_op(value <= UV(IV_MAX) ? Zest_newSViv(IV(value)) : Zest_newSVuv(value));
      return s;
    }
  }
  *opp = const_op(Zest_newSVnv(Zest_my_atof(buf)));
  return s;
}
