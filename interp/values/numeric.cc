/*
 * Turns text into numbers and doubles into 32-bit integers. Zest_grok_number_flags sorts a whole
 * string into integer, float, infinity, NaN or not-a-number, using the IS_NUMBER_ bits of
 * numeric.h; it calls Zest_grok_infnan for named values and Zest_grok_numeric_radix for the
 * decimal point. Zest_my_atof2 makes a similar scan to produce a double: it keeps up to 17
 * significant digits in two DigitAccumulators and scales them with mulexp10. The hex, octal and
 * binary readers share grok_radix, which moves from integer to floating accumulation on overflow.
 * The cast functions clamp or wrap doubles into IV and UV.
 */
#include "values/numeric.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstring>

#include "runtime/errors.h"

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII-only upper-casing that ignores the current locale; match_word compares each character
// through it against upper-case words.
inline char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Matches `word` case-insensitively at *sp, advancing past it.
bool match_word(const char** sp, const char* send, const char* word) {
  // On a mismatch, or when the text ends first, *sp is left where it was, so a caller can try
  // another word from the same place.
  const char* s = *sp;
  for (; *word; ++word, ++s)
    if (s >= send || to_upper(*s) != *word) return false;
  *sp = s;
  return true;
}

// value × 10^exponent, dividing for negative exponents so that short
// fractions such as 0.3 come out as the nearest double.
NV mulexp10(NV value, int exponent) {
  if (exponent == 0 || value == 0.0) return value;
  bool negative = exponent < 0;
  // The magnitude is taken as unsigned so that negating the most negative int cannot overflow.
  unsigned e = negative ? -static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
  // Exponents above 400 give a signed zero or a signed infinity directly, carrying value's sign.
  if (e > 400) return negative ? value * 0.0 : value * HUGE_VAL;
  // The power is built in extended precision so that the one rounding to
  // double happens at the end.
  long double power = 1.0L, base = 10.0L;
  // This is binary exponentiation: each set bit of e multiplies in the current square. For
  // example, e = 5 (binary 101) gives power = 10 × 10^4.
  for (; e; e >>= 1, base *= base)
    if (e & 1) power *= base;
  return static_cast<NV>(negative ? value / power : value * power);
}

}  // namespace

bool Zest_grok_numeric_radix(const char** sp, const char* send) {
  // A locale with another radix joins with the locale layer; "." is the
  // standard radix.
  if (*sp < send && **sp == '.') {
    ++*sp;
    return true;
  }
  return false;
}

// Recognises, case-insensitively, an optional sign and then INF or INFINITY; NAN with an optional
// Q or S before or after it and an optional payload in parentheses; or the 1.#INF and 1.#IND
// forms. Returns 0 without moving *sp when nothing matches. Otherwise it returns IS_NUMBER_ flags
// and moves *sp past the word and any trailing whitespace.
int Zest_grok_infnan(const char** sp, const char* send) {
  const char* s = *sp;
  int flags = 0;
  bool odh = false;  // the "1.#INF" forms
  if (s < send && *s == '+') {
    ++s;
  } else if (s < send && *s == '-') {
    flags |= IS_NUMBER_NEG;
    ++s;
  }
  // A leading 1 is accepted only as the start of "1#" or "1.#"; any other text after the 1 fails
  // here.
  if (s < send && *s == '1') {
    ++s;
    if (s < send && *s == '.') ++s;
    if (s >= send || *s != '#') return 0;
    ++s;
    odh = true;
  }
  if (s >= send) return 0;
  if (to_upper(*s) == 'I') {
    // "1.#IND" is a NaN, and assigning flags outright drops any sign already recorded.
    if (odh && match_word(&s, send, "IND")) {
      flags = IS_NUMBER_NAN | IS_NUMBER_NOT_INT;
    } else {
      if (!match_word(&s, send, "INF")) return 0;
      // The rest of INFINITY is optional, so "inf" and "infinity" both match.
      match_word(&s, send, "INITY");
      flags |= IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT;
      // Zeros after "1.#INF" (as in "1.#INF00") are consumed as part of the word.
      if (odh)
        while (s < send && *s == '0') ++s;
    }
  } else {
    if (s < send && (to_upper(*s) == 'Q' || to_upper(*s) == 'S')) ++s;
    if (!match_word(&s, send, "NAN")) return 0;
    if (s < send && (to_upper(*s) == 'Q' || to_upper(*s) == 'S')) ++s;
    // A payload such as "nan(0x1f)", "nan(0b101)" or "nan(123)" needs at least one digit and the
    // closing parenthesis, or the whole match fails.
    if (s < send && *s == '(') {
      ++s;
      const char* digits = s;
      if (send - s >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        digits = s;
        while (s < send && isxdigit(static_cast<unsigned char>(*s))) ++s;
      } else if (send - s >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        s += 2;
        digits = s;
        while (s < send && (*s == '0' || *s == '1')) ++s;
      } else {
        while (s < send && is_digit(*s)) ++s;
      }
      if (s == digits || s >= send || *s != ')') return 0;
      ++s;
    }
    flags = IS_NUMBER_NAN | IS_NUMBER_NOT_INT;
  }
  while (s < send && is_space(*s)) ++s;
  // Text left after the whitespace marks the result as trailing instead of failing it.
  if (s < send) flags |= IS_NUMBER_TRAILING;
  *sp = s;
  return flags;
}

// Returns 0 when pv[0..len) is not a number, else IS_NUMBER_ flags; when IS_NUMBER_IN_UV is set,
// the integer part is in *valuep. Whitespace is allowed on both sides: " -12.5 " gives NEG | IN_UV
// | NOT_INT with *valuep 12.
int Zest_grok_number_flags(const char* pv, STRLEN len, UV* valuep, U32 flags) {
  const char* s = pv;
  const char* send = pv + len;
  int numtype = 0;
  while (s < send && is_space(*s)) ++s;
  if (s == send) return 0;
  const char* signed_start = s;
  if (*s == '-') {
    ++s;
    numtype = IS_NUMBER_NEG;
  } else if (*s == '+') {
    ++s;
  }
  if (s == send) return 0;

  bool digits = false;
  if (is_digit(*s)) {
    digits = true;
    UV value = static_cast<UV>(*s++ - '0');
    bool too_big = false;
    while (s < send && is_digit(*s)) {
      UV digit = static_cast<UV>(*s - '0');
      // A digit is added only while value × 10 + digit stays at most 4294967295. Later digits mark
      // the number as too big but are still consumed.
      if (!too_big && (value < 429496729 || (value == 429496729 && digit <= 5))) {
        value = value * 10 + digit;
      } else {
        too_big = true;
      }
      ++s;
    }
    if (too_big) {
      numtype |= IS_NUMBER_GREATER_THAN_UV_MAX;
    } else {
      numtype |= IS_NUMBER_IN_UV;
      if (valuep) *valuep = value;
    }
    if (Zest_grok_numeric_radix(&s, send)) {
      numtype |= IS_NUMBER_NOT_INT;
      while (s < send && is_digit(*s)) ++s;
    }
  } else {
    const char* before = s;
    if (Zest_grok_numeric_radix(&s, send)) {
      if (s < send && is_digit(*s)) {
        digits = true;
        // ".5" counts as a float with integer part 0.
        numtype |= IS_NUMBER_NOT_INT | IS_NUMBER_IN_UV;
        if (valuep) *valuep = 0;
        while (s < send && is_digit(*s)) ++s;
      } else {
        // A radix point with no digit after it is not a number, so the position is put back for
        // the checks below.
        s = before;
      }
    }
  }

  if (digits) {
    if (s < send && (*s == 'e' || *s == 'E')) {
      const char* e = s + 1;
      if (e < send && (*e == '-' || *e == '+')) ++e;
      if (e < send && is_digit(*e)) {
        while (e < send && is_digit(*e)) ++e;
        // An exponent makes the value a float. Every flag but the sign is cleared, so "1e3" gives
        // NOT_INT alone, with IN_UV unset even though *valuep was written.
        numtype &= IS_NUMBER_NEG;
        numtype |= IS_NUMBER_NOT_INT;
        s = e;
      }
    }
    while (s < send && is_space(*s)) ++s;
    if (s >= send) return numtype;
  }
  // Only the exact whole buffer "0 but true", with no surrounding whitespace, counts as the
  // integer 0.
  if (len == 10 && memcmp(pv, "0 but true", 10) == 0) {
    if (valuep) *valuep = 0;
    return IS_NUMBER_IN_UV;
  }
  // When three or more characters are left and the next one can open an infinity or NaN, the text
  // is rescanned from the sign. This finds "-inf" and "1.#INF"; a NaN loses IS_NUMBER_NEG.
  if (send - s >= 3) {
    char next = to_upper(*s);
    if (next == 'I' || next == 'N' || next == 'Q' || next == 'S' || next == '#') {
      const char* p = signed_start;
      int infnan = Zest_grok_infnan(&p, send);
      if (infnan) {
        if (infnan & IS_NUMBER_NAN) infnan &= ~IS_NUMBER_NEG;
        return infnan;
      }
    }
  }
  // Without GROK_SCAN_TRAILING, a number followed by other text is rejected. With it, "12abc"
  // gives IN_UV | TRAILING with *valuep 12.
  if (digits && (flags & GROK_SCAN_TRAILING)) return numtype | IS_NUMBER_TRAILING;
  return 0;
}

int Zest_grok_number(const char* pv, STRLEN len, UV* valuep) { return Zest_grok_number_flags(pv, len, valuep, 0); }

// Reads an unsigned decimal. If *endptr is non-null it marks the end; if endptr is given with
// *endptr null, the terminator is the end; either way *endptr receives the first unread position.
// Without endptr, every character up to the terminator must be a digit. Fails on no digits, on a
// zero followed by another digit ("007") or on overflow; *valuep is written only on success.
bool Zest_grok_atoUV(const char* pv, UV* valuep, const char** endptr) {
  const char* s = pv;
  const char* end = endptr && *endptr ? *endptr : pv + strlen(pv);
  if (s >= end || !is_digit(*s)) return false;
  if (*s == '0' && s + 1 < end && is_digit(s[1])) return false;  // no leading zeros
  UV value = 0;
  for (; s < end && is_digit(*s); ++s) {
    UV digit = static_cast<UV>(*s - '0');
    // This is the test value × 10 + digit ≤ UV_MAX, rearranged so the test itself cannot overflow.
    if (value > (UV_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (!endptr && s != end) return false;
  if (endptr) *endptr = s;
  *valuep = value;
  return true;
}

namespace {

// Per-base parameters: bits per digit, prefix letter, and warning texts for an illegal digit, for
// overflow and for values past 32 bits.
struct RadixStyle {
  int shift;
  char prefix;  // letter after the optional "0", or 0 when none
  const char* illegal;
  const char* overflow;
  const char* nonportable;
};
constexpr RadixStyle kHex = {4, 'x', "Illegal hexadecimal digit '%c' ignored", "Integer overflow in hexadecimal number",
                             "Hexadecimal number > 0xffffffff non-portable"};
constexpr RadixStyle kOct = {3, 0, "Illegal octal digit '%c' ignored", "Integer overflow in octal number",
                             "Octal number > 037777777777 non-portable"};
constexpr RadixStyle kBin = {1, 'b', "Illegal binary digit '%c' ignored", "Integer overflow in binary number",
                             "Binary number > 0b11111111111111111111111111111111 non-portable"};

// Gives c's value as a digit in base 2^shift, or -1. For example, '9' with shift 3 gives -1 and
// 'F' with shift 4 gives 15.
int digit_value(char c, int shift) {
  int d;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  else
    return -1;
  return d < (1 << shift) ? d : -1;
}

// On entry *len_p is the length available; on return it is the number of characters consumed,
// prefix included. *flags carries GROKF_ options on entry and on return holds only
// GROKF_GREATER_THAN_UV_MAX, if set. Parsing stops at the first character that is not a digit.
UV grok_radix(const RadixStyle& style, const char* start, STRLEN* len_p, I32* flags, NV* result) {
  const char* s = start;
  const char* send = start + *len_p;
  I32 in = *flags;
  *flags = 0;
  if (style.prefix && !(in & GROKF_DISALLOW_PREFIX)) {
    // The prefix may be the bare letter or "0" plus the letter, in either case, so "x1f", "0x1f"
    // and "0X1F" read alike; octal has no prefix.
    if (s < send && (*s | 0x20) == style.prefix)
      ++s;
    else if (send - s >= 2 && s[0] == '0' && (s[1] | 0x20) == style.prefix)
      s += 2;
  }
  // Once value exceeds this limit, shifting in another digit would lose high bits.
  const UV limit = UV_MAX >> style.shift;
  const NV factor = static_cast<NV>(1 << style.shift);
  UV value = 0;
  NV value_nv = 0.0;
  bool overflowed = false;
  for (; s < send; ++s) {
    int d = digit_value(*s, style.shift);
    // An underscore is skipped only when a digit follows it, so "1_0" reads as 10 but "1__0" stops
    // at the first underscore.
    if (d < 0 && *s == '_' && (in & GROKF_ALLOW_UNDERSCORES) && s + 1 < send &&
        digit_value(s[1], style.shift) >= 0) {
      ++s;
      d = digit_value(*s, style.shift);
    }
    if (d < 0) {
      // Octal warns only for 8 and 9, and any other stop character ends it silently. Hex and
      // binary warn for every stop character unless GROKF_SILENT_ILLDIGIT is set.
      bool reportable = style.shift == 3 ? (*s == '8' || *s == '9') : true;
      if (reportable && !(in & GROKF_SILENT_ILLDIGIT))
        Zest_ck_warner(packWARN(WARN_DIGIT), style.illegal, *s);
      break;
    }
    if (!overflowed) {
      if (value <= limit) {
        value = (value << style.shift) | static_cast<UV>(d);
        continue;
      }
      // The first digit that would overflow triggers the warning once; accumulation then goes on
      // in floating point from the value so far.
      Zest_ck_warner_d(packWARN(WARN_OVERFLOW), "%s", style.overflow);
      overflowed = true;
      value_nv = static_cast<NV>(value);
    }
    value_nv = value_nv * factor + d;
  }
  *len_p = s - start;
  if (!overflowed) return value;
  // The non-portable warning is issued only on the floating path.
  if (value_nv > 4294967295.0) Zest_ck_warner(packWARN(WARN_PORTABLE), "%s", style.nonportable);
  *flags |= GROKF_GREATER_THAN_UV_MAX;
  if (result) *result = value_nv;
  // The integer result saturates, and the true magnitude is available only through *result.
  return UV_MAX;
}

}  // namespace

UV Zest_grok_hex(const char* start, STRLEN* len_p, I32* flags, NV* result) {
  return grok_radix(kHex, start, len_p, flags, result);
}
UV Zest_grok_oct(const char* start, STRLEN* len_p, I32* flags, NV* result) {
  return grok_radix(kOct, start, len_p, flags, result);
}
UV Zest_grok_bin(const char* start, STRLEN* len_p, I32* flags, NV* result) {
  return grok_radix(kBin, start, len_p, flags, result);
}

// Always allows underscores. On overflow it converts the floating result through Zest_cast_uv
// rather than using the saturated UV.
static UV scan_radix(UV (*grok)(const char*, STRLEN*, I32*, NV*), const char* start, STRLEN len, STRLEN* retlen) {
  I32 flags = GROKF_ALLOW_UNDERSCORES;
  NV rnv = 0.0;
  *retlen = len;
  UV value = grok(start, retlen, &flags, &rnv);
  return (flags & GROKF_GREATER_THAN_UV_MAX) ? Zest_cast_uv(rnv) : value;
}

UV Zest_scan_hex(const char* start, STRLEN len, STRLEN* retlen) { return scan_radix(Zest_grok_hex, start, len, retlen); }
UV Zest_scan_oct(const char* start, STRLEN len, STRLEN* retlen) { return scan_radix(Zest_grok_oct, start, len, retlen); }
UV Zest_scan_bin(const char* start, STRLEN len, STRLEN* retlen) { return scan_radix(Zest_grok_bin, start, len, retlen); }

// ---------------------------------------------------------------------------
// Decimal text to double

namespace {

// Digits gathered in an unsigned accumulator and flushed into a double
// before the accumulator could overflow.
struct DigitAccumulator {
  NV flushed = 0.0;
  UV pending = 0;
  int pending_digits = 0;
  // The pending digits are moved into flushed before another digit could overflow: flushing once
  // pending exceeds 429496728 keeps pending × 10 + 9 at most 4294967289.
  void add(int digit) {
    if (pending > 429496728) flush();
    pending = pending * 10 + static_cast<UV>(digit);
    ++pending_digits;
  }
  void flush() {
    // flushed × 10^pending_digits + pending appends the pending digits after the flushed ones.
    flushed = mulexp10(flushed, pending_digits) + pending;
    pending = 0;
    pending_digits = 0;
  }
  NV value() {
    flush();
    return flushed;
  }
};

// The number of significant digits kept; the next digit only rounds the last kept one, and later
// digits are dropped.
constexpr int kMaxSignificant = 17;

}  // namespace

// Parses a decimal at the start of orig into *value and returns the first unread character. When
// no digit is found, *value is 0 and orig itself is returned, so skipped whitespace and a sign do
// not count as read.
const char* Zest_my_atof2(const char* orig, NV* value) {
  const char* s = orig;
  const char* send = s + strlen(s);
  while (is_space(*s)) ++s;
  bool negative = false;
  const char* sign_at = s;
  if (*s == '-') {
    negative = true;
    ++s;
  } else if (*s == '+') {
    ++s;
  }
  {
    // Infinity and NaN are tried first, starting at the sign; text after them is left for the
    // caller in both branches.
    const char* p = sign_at;
    int infnan = Zest_grok_infnan(&p, send);
    if (infnan && !(infnan & IS_NUMBER_TRAILING)) {
      if (infnan & IS_NUMBER_INFINITY)
        *value = negative ? -HUGE_VAL : HUGE_VAL;
      else
        *value = NAN;
      return p;
    }
    if (infnan & IS_NUMBER_TRAILING) {
      // A trailing part is left for the caller; the number itself stands.
      *value = (infnan & IS_NUMBER_INFINITY) ? (negative ? -HUGE_VAL : HUGE_VAL) : NAN;
      return p;
    }
  }

  DigitAccumulator integer_part, fraction_part;
  int significant = 0;
  int dropped = 0;          // integer digits beyond the significant ones
  int fraction_digits = 0;  // fraction digits kept
  int last_kept = 0;
  bool rounded = false;
  bool seen_digit = false;

  auto keep = [&](DigitAccumulator& acc, int digit) {
    acc.add(digit);
    last_kept = digit;
    ++significant;
  };
  auto round_last = [&](DigitAccumulator& acc, int digit) {
    // Only the first dropped digit rounds: a digit above 5 rounds up, and exactly 5 rounds up only
    // when the last kept digit is odd. The increment goes into pending, which still holds the last
    // kept digit.
    if (!rounded && (digit > 5 || (digit == 5 && (last_kept & 1)))) acc.pending += 1;
    rounded = true;
  };

  for (; is_digit(*s); ++s) {
    seen_digit = true;
    int digit = *s - '0';
    // Leading zeros before the first significant digit are not counted.
    if (significant == 0 && digit == 0) continue;
    if (significant < kMaxSignificant) {
      keep(integer_part, digit);
    } else {
      if (significant == kMaxSignificant) round_last(integer_part, digit);
      // Integer digits past the limit are counted so the kept part can be scaled back up. A
      // 21-digit integer keeps 17 digits and has dropped 4.
      ++dropped;
    }
  }
  if (Zest_grok_numeric_radix(&s, send)) {
    for (; is_digit(*s); ++s) {
      seen_digit = true;
      int digit = *s - '0';
      if (significant >= kMaxSignificant) {
        // A fraction digit rounds only when no integer digit was dropped. It rounds the fraction
        // when fraction digits were kept, otherwise the integer part (as with 17 integer digits
        // followed by ".9").
        if (significant == kMaxSignificant && dropped == 0)
          round_last(fraction_digits ? fraction_part : integer_part, digit);
        continue;
      }
      ++fraction_digits;
      // Zeros right after the point still shift the fraction: in "0.001" the fraction part is 1
      // with fraction_digits 3, meaning 1 × 10^-3.
      if (significant == 0 && digit == 0) {
        fraction_part.add(0);
        continue;
      }
      keep(fraction_part, digit);
    }
  }
  if (!seen_digit) {
    *value = 0.0;
    return orig;
  }
  int exponent = 0;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    bool exp_negative = false;
    if (*e == '-' || *e == '+') exp_negative = *e++ == '-';
    if (is_digit(*e)) {
      for (; is_digit(*e); ++e)
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      if (exp_negative) exponent = -exponent;
      // An 'e' without digits is not consumed, so "5e" stops before the 'e'.
      s = e;
    }
  }
  // result = integer × 10^(dropped + exponent) + fraction × 10^(exponent − fraction_digits). For
  // example, "12.5e1" gives 12 × 10 + 5 × 1 = 125.
  NV result = mulexp10(integer_part.value(), dropped + exponent) +
              mulexp10(fraction_part.value(), exponent - fraction_digits);
  *value = negative ? -result : result;
  return s;
}

// Same parse, with the end position discarded; text that is not a number gives 0.
NV Zest_my_atof(const char* s) {
  NV value = 0.0;
  Zest_my_atof2(s, &value);
  return value;
}

// ---------------------------------------------------------------------------
// Clamping casts

IV Zest_cast_iv(NV nv) {
  // NaN gives 0. Values below 2^31 truncate toward zero, and anything under −2^31 becomes IV_MIN.
  // Values in [2^31, 2^32) keep their unsigned bit pattern. Larger values and +infinity give −1.
  if (std::isnan(nv)) return 0;
  if (nv < 2147483648.0) return nv < -2147483648.0 ? IV_MIN : static_cast<IV>(nv);
  if (nv < 4294967296.0) return static_cast<IV>(static_cast<UV>(nv));
  return -1;
}

UV Zest_cast_uv(NV nv) {
  if (std::isnan(nv)) return 0;
  // Negative values go through IV, so −1.0 gives the all-ones UV, and anything below −2^31 gives
  // IV_MIN's bits. Values in [0, 2^32) truncate; larger values and +infinity give UV_MAX.
  if (nv < 0.0) return nv < -2147483648.0 ? static_cast<UV>(IV_MIN) : static_cast<UV>(static_cast<IV>(nv));
  if (nv < 4294967296.0) return static_cast<UV>(nv);
  return UV_MAX;
}

// The I32 and unsigned long results are the IV and UV results converted implicitly.
I32 Zest_cast_i32(NV nv) { return Zest_cast_iv(nv); }
unsigned long Zest_cast_ulong(NV nv) { return Zest_cast_uv(nv); }
