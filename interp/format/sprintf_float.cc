/*
 * Formats one floating-point value into a process-wide scratch buffer, already padded to its
 * width, and returns the text's length. Zest_sprintf_float picks one path per value. Infinities
 * and NaN become Inf or NaN text, and %a/%A goes to a hexadecimal encoder written here. A %.0f
 * with no other flags tries the integer rounding shortcut, and other plain doubles use
 * std::to_chars. The alternate form, long doubles and precisions too large for an int go to
 * snprintf through a rebuilt format string. Every path sizes the buffer through scratch, so a
 * result stays readable only until the next conversion.
 */
#include "format/sprintf_float.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"

// These are managed only by scratch, which frees and reallocates the buffer whenever a conversion
// needs more room; callers read the finished text from here.
char* ZS_efloatbuf = nullptr;
STRLEN ZS_efloatsize = 0;

namespace {

// Extra bytes added to every request on top of the caller's estimate, so small fixed parts such as
// the sign, exponent and terminator need no exact count.
constexpr STRLEN kSlack = 40;
// Fraction digits a long double can need, with room to spare.
constexpr int kMaxHexDigits = 32;

STRLEN checked_add(STRLEN a, STRLEN b) {
  // Unsigned addition wraps to a smaller value on overflow, so a sum below `a` reveals it.
  if (a + b < a) Zest_croak("%s", "panic: memory wrap");
  return a + b;
}

char* scratch(STRLEN needed) {
  needed = checked_add(needed, kSlack);
  // The buffer only grows. Old contents are discarded rather than copied, because every conversion
  // writes its text afresh from the start.
  if (ZS_efloatsize < needed) {
    Zest_safesysfree(ZS_efloatbuf);
    ZS_efloatbuf = static_cast<char*>(Zest_safesysmalloc(needed));
    ZS_efloatsize = needed;
  }
  return ZS_efloatbuf;
}

// Pads the item of `len` bytes at `buf` to the width: on the right when
// left-justified, with zeros after the first `zeros_at` bytes (sign and
// "0x") when zero filling, else with spaces on the left.
STRLEN pad(char* buf, STRLEN len, const FloatFormat& f, bool zero_fill, STRLEN zeros_at) {
  // An item already at or beyond the width is returned unchanged.
  if (!f.has_width || f.width <= len) return len;
  STRLEN fill = f.width - len;
  if (f.left) {
    memset(buf + len, ' ', fill);
  } else if (zero_fill) {
    // The digits shift right to open a gap after the prefix. For example, "-0x1p+0" (7 bytes) with
    // width 10 and zeros_at 3 becomes "-0x0001p+0".
    memmove(buf + zeros_at + fill, buf + zeros_at, len - zeros_at);
    memset(buf + zeros_at, '0', fill);
  } else {
    memmove(buf + fill, buf, len);
    memset(buf, ' ', fill);
  }
  return f.width;
}

STRLEN non_finite(const FloatFormat& f, long double value) {
  // Only positive infinity is assembled below, so that it can take the '+' or ' ' flag; NaN never
  // gets a sign, and "-Inf" already carries one.
  const char* text = std::isnan(value) ? "NaN" : std::signbit(value) ? "-Inf" : nullptr;
  char buf[5];
  if (!text) {
    char* p = buf;
    if (f.plus) *p++ = f.plus;
    memcpy(p, "Inf", 4);
    text = buf;
  }
  STRLEN len = strlen(text);
  // The buffer is sized for the width as well, so pad can shift the text in place.
  char* out = scratch(checked_add(f.has_width ? f.width : 0, len));
  memcpy(out, text, len);
  return pad(out, len, f, false, 0);
}

STRLEN hex_float(const FloatFormat& f, long double value) {
  bool upper = f.conv == 'A';
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int nibbles[kMaxHexDigits];
  int count = 0;
  int lead = 0;
  int exponent = 0;
  if (value != 0) {
    int binary_exponent = 0;
    // frexpl gives a mantissa in [0.5, 1); doubling it makes the lead digit 1 and lowers the
    // exponent by one. For example, 10 = 0.625·2^4 becomes 1.25·2^3: lead 1, nibbles {4}, exponent
    // 3, printed as 0x1.4p+3.
    long double mantissa = frexpl(fabsl(value), &binary_exponent) * 2;  // in [1, 2)
    exponent = binary_exponent - 1;
    lead = static_cast<int>(mantissa);
    mantissa -= lead;
    // Each pass moves four fraction bits into one hex digit. The loop stops when the fraction is
    // used up or kMaxHexDigits digits have been taken.
    while (mantissa != 0 && count < kMaxHexDigits) {
      mantissa *= 16;
      int digit = static_cast<int>(mantissa);
      nibbles[count++] = digit;
      mantissa -= digit;
    }
    // A lead other than 1, or fraction bits left over, means the digits did not capture the value
    // exactly, and formatting stops with an error.
    if (lead != 1 || mantissa != 0) Zest_croak("%s", "Hexadecimal float: internal error (entry)");
  }
  // A precision below the digit count rounds at the first dropped nibble. Above 8 rounds up;
  // exactly 8 rounds up when a later nibble is nonzero or the last kept digit is odd. For example,
  // 0x1.18 at precision 1 drops 8, has nothing beyond, keeps an odd 1, and so becomes 0x1.2.
  if (f.has_precis && f.precis < static_cast<STRLEN>(count)) {
    int keep = static_cast<int>(f.precis);
    int dropped = nibbles[keep];
    bool beyond = false;
    for (int i = keep + 1; i < count; ++i) beyond |= nibbles[i] != 0;
    int last_kept = keep ? nibbles[keep - 1] : lead;
    // Round to even only on an exact tie.
    bool up = dropped > 8 || (dropped == 8 && (beyond || (last_kept & 1)));
    count = keep;
    if (up) {
      int i = count - 1;
      for (; i >= 0; --i) {
        if (++nibbles[i] < 16) break;
        nibbles[i] = 0;
      }
      // A carry that passes through every kept digit lands on the lead digit. For example, 0x1.f8
      // at precision 1 rounds up, the 15 wraps to 0, and the result is 0x2.0p+0.
      if (i < 0 && ++lead > 15) {
        lead = 1;
        exponent += 4;
      }
    }
  }
  // Without a precision every computed digit is printed; a precision larger than the digit count
  // pads with trailing zeros.
  STRLEN fraction = f.has_precis ? f.precis : static_cast<STRLEN>(count);
  // The 30 extra bytes leave room for the sign, "0x", the lead digit, the point, the 'p' and the
  // signed exponent.
  STRLEN needed = checked_add(fraction, 30);
  char* out = scratch(checked_add(needed, f.has_width ? f.width : 0));
  char* p = out;
  if (std::signbit(value))
    *p++ = '-';
  else if (f.plus)
    *p++ = f.plus;
  *p++ = '0';
  *p++ = upper ? 'X' : 'x';
  // Zero filling inserts its zeros after this prefix, between the "0x" and the lead digit.
  STRLEN prefix = p - out;
  *p++ = digits[lead];
  if (fraction || f.alt) *p++ = '.';
  for (STRLEN i = 0; i < fraction; ++i) *p++ = i < static_cast<STRLEN>(count) ? digits[nibbles[i]] : '0';
  *p++ = upper ? 'P' : 'p';
  // The %+d format always writes the exponent's sign, as in p+3 or p-2.
  int written = snprintf(p, out + ZS_efloatsize - p, "%+d", exponent);
  if (written < 0 || p + written >= out + ZS_efloatsize)
    Zest_croak("%s", "Hexadecimal float: internal error (overflow)");
  p += written;
  return pad(out, p - out, f, f.zero && !f.left, prefix);
}

// Room for the integer digits of a fixed-point value, the precision and
// the width.
STRLEN needed_size(const FloatFormat& f, long double value) {
  STRLEN needed = 0;
  if (f.conv == 'f') {
    int exponent = 0;
    if (f.long_double)
      frexpl(value, &exponent);
    else
      frexp(static_cast<double>(value), &exponent);
    // 146/485 is about 0.30103, that is log10(2), so this turns a binary exponent into a count of
    // decimal digits. For example, exponent 10 gives 1460/485 = 3, plus 1, so 4 digits.
    if (exponent > 0) needed = static_cast<STRLEN>(exponent) * 146 / 485 + 1;
  }
  // Without a precision the default is 6, as in C.
  needed = checked_add(needed, f.has_precis ? f.precis : 6);
  if (f.has_width && f.width > needed) needed = f.width;
  return needed;
}

// A double without the alternate form: the standard library's shortest
// exact conversions give the C library's text, laid out here.
STRLEN with_to_chars(const FloatFormat& f, double value) {
  // The extra byte is kept in front of the digits, so a plus sign can be placed before them
  // without moving anything.
  char* out = scratch(checked_add(needed_size(f, value), 1));
  std::chars_format form = f.conv == 'f'                      ? std::chars_format::fixed
                           : (f.conv == 'e' || f.conv == 'E') ? std::chars_format::scientific
                                                              : std::chars_format::general;
  int precision = f.has_precis ? static_cast<int>(f.precis) : 6;
  char* digits = out + 1;  // room for a plus sign
  // std::to_chars with a precision gives the same text as printf's %f, %e or %g with that
  // precision for a double.
  std::to_chars_result r = std::to_chars(digits, out + ZS_efloatsize, value, form, precision);
  if (r.ec != std::errc()) Zest_croak("panic: %s buffer overflow", "to_chars");
  STRLEN len = r.ptr - digits;
  if (f.conv == 'E' || f.conv == 'G') {
    for (char* p = digits; p < r.ptr; ++p)
      if (*p == 'e') *p = 'E';
  }
  // sign counts the byte in front of the digits, so that zero filling goes after the sign rather
  // than before it.
  STRLEN sign = *digits == '-';
  if (!sign && f.plus) {
    *--digits = f.plus;
    ++len;
    sign = 1;
  }
  // This moves the text back to the buffer's start, which drops the reserved byte when no plus
  // sign was used.
  memmove(out, digits, len);
  return pad(out, len, f, f.zero && !f.left, sign);
}

STRLEN with_c_library(const FloatFormat& f, long double value) {
  char format[64];
  char* p = format;
  *p++ = '%';
  if (f.plus) *p++ = f.plus;
  if (f.alt) *p++ = '#';
  if (f.left) *p++ = '-';
  if (f.zero) *p++ = '0';
  // Width and precision are written into the format, so snprintf does the padding and its result
  // already includes the width.
  if (f.has_width) p += snprintf(p, format + sizeof format - p, "%lu", static_cast<unsigned long>(f.width));
  if (f.has_precis) p += snprintf(p, format + sizeof format - p, ".%lu", static_cast<unsigned long>(f.precis));
  if (f.long_double) *p++ = 'L';
  *p++ = f.conv;
  *p = '\0';
  char* out = scratch(needed_size(f, value));
  int n = f.long_double ? snprintf(out, ZS_efloatsize, format, value)
                        : snprintf(out, ZS_efloatsize, format, static_cast<double>(value));
  if (n < 0 || static_cast<STRLEN>(n) >= ZS_efloatsize) Zest_croak("panic: %s buffer overflow", "snprintf");
  return n;
}

}  // namespace

STRLEN Zest_sprintf_round_int(char* out, double value) {
  double magnitude = fabs(value);
  // Magnitudes at or above 4294967295 and NaN, which fails the comparison, return 0, so the caller
  // falls back to the general path.
  if (!(magnitude < 4294967295.0)) return 0;
  double whole = floor(magnitude);
  double fraction = magnitude - whole;  // exact below 2^32
  unsigned long n = static_cast<unsigned long>(whole);
  // Rounds half to even: 2.5 gives 2, 3.5 gives 4, 2.6 gives 3.
  if (fraction > 0.5 || (fraction == 0.5 && (n & 1))) ++n;
  char digits[12];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  char* o = out;
  // The sign comes from signbit, so -0.4 prints as "-0", as %.0f does in C.
  if (std::signbit(value)) *o++ = '-';
  memcpy(o, p, end - p);
  return (o - out) + (end - p);
}

STRLEN Zest_sprintf_float(const FloatFormat& f, long double value) {
  if (!std::isfinite(value)) return non_finite(f, value);
  if (f.conv == 'a' || f.conv == 'A') return hex_float(f, value);
  // plain means that a precision was given and nothing else.
  bool plain = !f.has_width && !f.left && !f.plus && !f.alt && !f.zero && !f.long_double && f.has_precis;
  if (plain && f.conv == 'f' && f.precis == 0) {
    char* out = scratch(12);
    // A zero length means the value was out of range, and the general paths below take over.
    if (STRLEN len = Zest_sprintf_round_int(out, static_cast<double>(value))) return len;
  }
  // A precision above INT_MAX cannot be passed to to_chars, so it goes to the C library. Without a
  // precision, precis is 0 and passes this test.
  if (!f.alt && !f.long_double && f.precis <= INT_MAX) return with_to_chars(f, static_cast<double>(value));
  return with_c_library(f, value);
}
