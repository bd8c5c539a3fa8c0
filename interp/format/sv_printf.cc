// The formatting engine.  C callers pass a va_list and may use the
// interpreter's own directives (%-p for a value, %2p/%3p for a shared key,
// %d%lu%4p for a counted string); language callers pass an array of values.
#include "format/sv_printf.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler/opcodes.h"
#include "format/sprintf_float.h"
#include "runtime/errors.h"
#include "unicode/utf8.h"
#include "values/hv.h"

namespace {

// Names the running op in warnings, or the engine's own name when no op is running.
const char* owner_for_messages() {
  const char* desc = Zest_current_op_desc();
  return desc ? desc : "sv_vcatpvfn()";
}

[[noreturn]] void overflow() {
  const char* desc = Zest_current_op_desc();
  Zest_croak("Integer overflow in format string for %s", desc ? desc : "sv_vcatpvfn");
}

// Where a directive's arguments come from: a C va_list when va is set, otherwise the svargs array
// of svmax values, read in order through next. explicit_index_used and missing feed the
// redundant-argument and missing-argument warnings.
struct ArgSource {
  va_list* va;
  SV** svargs;
  I32 svmax;
  I32 next;
  bool explicit_index_used;
  bool missing;

  // The value argument at a 1-based index, or the next one when 0; an
  // absent one is the empty value and sets the missing mark.
  SV* take(I32 index) {
    // An index of 3 reads svargs[2] and leaves next alone, while an index of 0 reads svargs[next]
    // and advances it. A null slot counts as missing, like one past the end.
    I32 i = index > 0 ? index - 1 : next++;
    if (i >= 0 && i < svmax && svargs[i]) return svargs[i];
    missing = true;
    return &ZS_sv_no;
  }
};

// One parsed directive. The defaults mean no flags, width, precision, size or index.
struct Directive {
  char plus = 0;  // '+' or ' '
  bool alt = false;
  bool left = false;
  bool zero = false;
  bool has_width = false;
  bool has_precis = false;
  bool vector = false;
  STRLEN width = 0;
  STRLEN precis = 0;
  char size = 0;  // 'H' hh, 'h', 'l', 'q' (ll, L, q), 'j', 't', 'z', 'V'
  I32 index = 0;
  SV* joiner = nullptr;  // the vector join string; null for "."
};

// Reads decimal digits, or returns false and leaves *pp unchanged when there are none. Values over
// INT_MAX croak as an overflow, which keeps every width and precision below 2^31.
bool read_number(const char** pp, const char* end, STRLEN* out) {
  const char* p = *pp;
  if (p >= end || *p < '0' || *p > '9') return false;
  STRLEN value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) overflow();
  }
  *pp = p;
  *out = value;
  return true;
}

// An explicit argument index "N$" (N from 1) at *pp; 0 when there is none.
I32 read_index(const char** pp, const char* end, const ArgSource& source) {
  const char* q = *pp;
  STRLEN number;
  // Only digits, not starting with 0, that are followed by '$' form an index. Otherwise the
  // position is left unchanged, so the digits can still be read as a width: "12$" gives 12, "12s"
  // gives 0.
  if (q >= end || *q < '1' || *q > '9' || !read_number(&q, end, &number) || q >= end || *q != '$') return 0;
  // A va_list can only be read in order, so an explicit index with C arguments is an error.
  if (source.va) Zest_croak("%s", "Cannot yet reorder sv_catpvfn() arguments from va_list");
  *pp = q + 1;
  return static_cast<I32>(number);
}

// A width or precision taken from an argument.
IV star_argument(ArgSource& source, I32 index) {
  // C callers pass widths and precisions as int, as with printf's '*'.
  if (source.va) return va_arg(*source.va, int);
  return Zest_sv_2iv_flags(source.take(index), SVFL_GMAGIC);
}

// Where `text` lies in the target's own buffer, or -1: growing the buffer
// moves it.
ptrdiff_t offset_in(SV* target, const char* text) {
  // A null buffer start means the target has no string yet, so the text cannot lie inside it.
  uintptr_t start = reinterpret_cast<uintptr_t>(SvPVX(target));
  uintptr_t at = reinterpret_cast<uintptr_t>(text);
  return start && at >= start && at < start + SvLEN(target) ? static_cast<ptrdiff_t>(at - start) : -1;
}

// Room for `more` bytes at the end of the target's string.
char* reserve(SV* target, STRLEN more) {
  STRLEN cur = SvCUR(target);
  if (cur + more + 1 < cur) Zest_croak("%s", "panic: memory wrap");
  // The buffer grows only when it lacks room for `more` bytes plus the terminator; the returned
  // pointer is where appending starts.
  char* buf = SvLEN(target) > cur + more ? SvPVX(target) : Zest_sv_grow(target, cur + more + 1);
  return buf + cur;
}

void commit(SV* target, char* end) {
  *end = '\0';
  // The new length is measured from the current buffer's start, so `end` must point into the
  // buffer returned by the latest reserve.
  SvCUR(target) = end - SvPVX(target);
}

// Whether the bytes read the same in both encodings (none counts).
bool is_ascii(const char* text, STRLEN len) {
  return !len || Zest_is_invariant_string(reinterpret_cast<const U8*>(text), len);
}

// Appends text to the target; bytes already in the target's encoding
// are copied as they are, others converted.
void append_text(SV* target, const char* text, STRLEN len, bool utf8) {
  if (!len) return;
  // Only non-ASCII bytes differ between the encodings. A mismatch with such bytes goes through the
  // library append with a conversion flag, while ASCII bytes are copied the same either way.
  if (!utf8 != !SvUTF8(target) && !is_ascii(text, len)) {
    Zest_sv_catpvn_flags(target, text, len, utf8 ? SVFL_CATUTF8 : SVFL_CATBYTES);
    return;
  }
  // Text taken from the target's own string is located by offset, because reserve may move the
  // buffer.
  ptrdiff_t inside = offset_in(target, text);
  char* out = reserve(target, len);
  memcpy(out, inside >= 0 ? SvPVX(target) + inside : text, len);
  commit(target, out + len);
}

// Appends one item: fill spaces, sign and prefix, fill or precision zeros,
// the text, and trailing spaces when left-justified.  The width counts
// characters; sign, prefix and padding are ASCII.
void emit(SV* target, const Directive& d, const char* prefix, STRLEN prefix_len, STRLEN zeros, const char* text,
          STRLEN text_len, bool text_utf8, STRLEN text_chars) {
  // The width counts characters, so the text adds text_chars rather than its byte length.
  STRLEN used = prefix_len + zeros + text_chars;
  STRLEN fill = d.has_width && d.width > used ? d.width - used : 0;
  // As in printf, zero filling is off when the item is left-justified or has a precision.
  // Otherwise the fill becomes zeros after the sign and prefix: %06d of -42 gives "-00042".
  bool zero_fill = d.zero && !d.left && !d.has_precis;
  if (zero_fill) zeros += fill;
  STRLEN before = !d.left && !zero_fill ? fill : 0;
  STRLEN after = d.left ? fill : 0;
  // The item's text may need converting: it then goes in on its own.
  bool direct = !text_utf8 == !SvUTF8(target) || is_ascii(text, text_len);
  // Widths and precisions stay below 2^31, so the sum cannot wrap.
  STRLEN total = before + prefix_len + zeros + (direct ? text_len : 0) + after;
  ptrdiff_t inside = offset_in(target, text);
  char* out = reserve(target, total);
  // The text pointer is recomputed, because reserve may have moved the target's buffer.
  if (inside >= 0) text = SvPVX(target) + inside;
  // Most items have no padding: skip the empty copies.
  if (before) memset(out, ' ', before);
  out += before;
  if (prefix_len) memcpy(out, prefix, prefix_len);
  out += prefix_len;
  if (zeros) memset(out, '0', zeros);
  out += zeros;
  // Converted text is appended by the library, so the buffer is committed first and then reserved
  // again for the trailing spaces.
  if (!direct) {
    commit(target, out);
    Zest_sv_catpvn_flags(target, text, text_len, text_utf8 ? SVFL_CATUTF8 : SVFL_CATBYTES);
    out = reserve(target, after);
  } else if (text_len) {
    memcpy(out, text, text_len);
    out += text_len;
  }
  if (after) memset(out, ' ', after);
  commit(target, out + after);
}

void emit_string(SV* target, const Directive& d, const char* s, STRLEN len, bool utf8) {
  STRLEN chars = len;
  if (utf8) {
    const U8* start = reinterpret_cast<const U8*>(s);
    const U8* end = start + len;
    if (d.has_precis) {
      const U8* p = start;
      // The precision counts characters, so the loop steps one UTF-8 character at a time, up to
      // precis of them.
      for (STRLEN n = 0; n < d.precis && p < end; ++n) p += UTF8SKIP(p);
      // A truncated last character can step past the end; the cut is clamped to the end.
      if (p > end) p = end;
      len = p - start;
    }
    chars = Zest_utf8_length(start, start + len);
  } else if (d.has_precis && d.precis < len) {
    // For bytes the precision cuts to that many bytes: "%.3s" of "abcdef" gives "abc".
    len = chars = d.precis;
  }
  emit(target, d, nullptr, 0, 0, s, len, utf8, chars);
}

void emit_integer(SV* target, const Directive& d, unsigned long long value, bool negative, char conv) {
  int base = 10;
  if (conv == 'o') base = 8;
  if (conv == 'x' || conv == 'X') base = 16;
  if (conv == 'b' || conv == 'B') base = 2;
  bool upper = conv == 'X' || conv == 'B';
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // 72 bytes are enough for the 64 binary digits of an unsigned long long.
  char digits[72];
  char* end = digits + sizeof digits;
  char* p = end;
  if (base == 10) {
    // Zero produces no digits here; its single 0 comes from the precision or fill logic below.
    for (unsigned long long v = value; v; v /= 10) *--p = static_cast<char>('0' + v % 10);
  } else {
    // Powers of two: shifts instead of divisions.
    int shift = base == 16 ? 4 : base == 8 ? 3 : 1;
    for (unsigned long long v = value; v; v >>= shift) *--p = set[v & (base - 1)];
  }
  char prefix[4];
  STRLEN prefix_len = 0;
  if (negative)
    prefix[prefix_len++] = '-';
  else if (d.plus && (conv == 'd' || conv == 'i'))
    prefix[prefix_len++] = d.plus;
  // The 0x or 0b prefix appears only for a nonzero value, so %#x of 0 prints "0".
  if (d.alt && value && (base == 16 || base == 2)) {
    prefix[prefix_len++] = '0';
    prefix[prefix_len++] = base == 16 ? (upper ? 'X' : 'x') : (upper ? 'B' : 'b');
  }
  STRLEN ndigits = end - p;
  STRLEN zeros = 0;
  // An explicit precision sets the minimum digit count, so %.0d of 0 prints nothing at all.
  // Without a precision, zero still prints one digit.
  if (d.has_precis) {
    if (d.precis > ndigits) zeros = d.precis - ndigits;
  } else if (ndigits == 0) {
    zeros = 1;  // the value 0
  }
  // %#o needs a leading zero unless the precision already supplies one: %#o of 8 gives "010".
  if (base == 8 && d.alt && !zeros && !(ndigits && *p == '0')) zeros = 1;
  emit(target, d, prefix, prefix_len, zeros, p, ndigits, false, ndigits);
}

FloatFormat float_format(const Directive& d, char conv) {
  FloatFormat f;
  f.conv = conv;
  f.plus = d.plus;
  f.alt = d.alt;
  f.left = d.left;
  f.zero = d.zero;
  f.has_width = d.has_width;
  f.has_precis = d.has_precis;
  // The q size stands for q, L and ll alike, and each of them means long double.
  f.long_double = d.size == 'q';
  f.width = d.width;
  f.precis = d.precis;
  return f;
}

void emit_float(SV* target, const Directive& d, char conv, long double value) {
  STRLEN len = Zest_sprintf_float(float_format(d, conv), value);
  // Float text is ASCII, so it is appended as bytes.
  append_text(target, ZS_efloatbuf, len, false);
}

void emit_char(SV* target, const Directive& d, UV cp) {
  U8 buf[UTF8_MAXBYTES + 1];
  // Code points below 0x80, and below 0x100 when the target holds bytes, fit in one byte. Any
  // other code point is encoded as UTF-8 and still counts as one character of width.
  if (cp < 0x80 || (cp < 0x100 && !SvUTF8(target))) {
    buf[0] = static_cast<U8>(cp);
    emit(target, d, nullptr, 0, 0, reinterpret_cast<char*>(buf), 1, false, 1);
    return;
  }
  U8* end = Zest_uvchr_to_utf8(buf, cp);
  emit(target, d, nullptr, 0, 0, reinterpret_cast<char*>(buf), end - buf, true, 1);
}

bool is_integer_conversion(char conv) {
  switch (conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'b': case 'B': case 'D': case 'U': case 'O':
      return true;
    default:
      return false;
  }
}

bool is_float_conversion(char conv) {
  switch (conv) {
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      return true;
    default:
      return false;
  }
}

// A version object formats from its version string, which is read as a
// dotted string of numbers ("v1.2.3" or "1.2.3"); an alpha version formats
// nothing.  Returns false when `arg` is not a version object.
bool emit_version_vector(SV* target, const Directive& d, char conv, SV* arg) {
  if (!SvROK(arg)) return false;
  SV* object = SvRV(arg);
  // Only a blessed hash in the version package qualifies.
  if (!SvOBJECT(object) || SvTYPE(object) != SVt_PVHV) return false;
  const char* package = Zest_hv_name(reinterpret_cast<HV*>(SvSTASH(object)));
  if (!package || strcmp(package, "version") != 0) return false;
  HV* hash = reinterpret_cast<HV*>(object);
  // An alpha version warns and prints nothing, but still returns true, so the string fallback is
  // not used.
  if (Zest_hv_fetch(hash, "alpha", 5, false)) {
    Zest_ck_warner(packWARN(WARN_PRINTF), "%s", "vector argument not supported with alpha versions");
    return true;
  }
  SV** original = Zest_hv_fetch(hash, "original", 8, false);
  STRLEN len = 0;
  // "original" holds the version string; without it nothing is printed.
  const char* s = original ? SvPV(*original, &len) : "";
  const char* end = s + len;
  if (s < end && *s == 'v') ++s;
  bool first = true;
  while (s < end) {
    UV part = 0;
    // Each dotted part is read as decimal: "v1.22.333" gives 1, 22 and 333, joined by the join
    // string.
    for (; s < end && *s >= '0' && *s <= '9'; ++s) part = part * 10 + (*s - '0');
    if (!first) {
      STRLEN jlen = 1;
      const char* j = d.joiner ? SvPV(d.joiner, &jlen) : ".";
      append_text(target, j, jlen, d.joiner && SvUTF8(d.joiner));
    }
    emit_integer(target, d, part, false, conv);
    first = false;
    // A character other than '.' after a part ends the walk, so the rest of the string is ignored.
    if (s < end && *s != '.') break;
    if (s < end) ++s;
  }
  return true;
}

void emit_vector(SV* target, const Directive& d, char conv, SV* arg) {
  if (emit_version_vector(target, d, conv, arg)) return;
  STRLEN len;
  // Any other value prints each character's code point: %vd of "AB" gives "65.66", and %*vd with
  // ":" gives "65:66".
  const char* s = Zest_sv_2pv_flags(arg, &len, SVFL_GMAGIC);
  bool utf8 = SvUTF8(arg);
  STRLEN jlen = 1;
  const char* join = ".";
  bool join_utf8 = false;
  if (d.joiner) {
    join = SvPV(d.joiner, &jlen);
    join_utf8 = SvUTF8(d.joiner);
  }
  const U8* p = reinterpret_cast<const U8*>(s);
  const U8* end = p + len;
  while (p < end) {
    UV cp;
    if (utf8) {
      size_t used = 0;
      cp = Zest_utf8n_to_uvchr(p, end - p, &used, 0);
      // A failed decode still consumes one byte, so the loop always moves forward.
      p += used ? used : 1;
    } else {
      cp = *p++;
    }
    emit_integer(target, d, cp, false, conv);
    // The join string goes only between numbers, never after the last one.
    if (p < end) append_text(target, join, jlen, join_utf8);
  }
}

// An integer item from a value argument: infinities and NaN go through the
// floating-point path as `f`.
void emit_integer_value(SV* target, const Directive& d, char conv, SV* arg) {
  // Values not held as plain integers, and references, are read as numbers first so that
  // infinities and NaN can be caught: %d of Inf prints "Inf".
  if (!SvIOK(arg) || SvROK(arg)) {
    NV nv = Zest_sv_2nv_flags(arg, SVFL_GMAGIC);
    if (!std::isfinite(nv)) {
      emit_float(target, d, 'f', nv);
      return;
    }
  }
  bool is_signed = conv == 'd' || conv == 'i';
  if (is_signed) {
    IV iv = Zest_sv_2iv_flags(arg, 0);
    long long value = SvIsUV(arg) ? static_cast<long long>(static_cast<UV>(iv)) : iv;
    // The hh and h sizes truncate to signed char and short: %hhd of 200 gives -56.
    if (d.size == 'h') value = static_cast<short>(value);
    if (d.size == 'H') value = static_cast<signed char>(value);
    bool negative = value < 0;
    // Negating in unsigned arithmetic gives the magnitude, even for the most negative value.
    emit_integer(target, d, negative ? 0ull - static_cast<unsigned long long>(value) : value, negative, conv);
    return;
  }
  unsigned long long value = Zest_sv_2uv_flags(arg, 0);
  if (d.size == 'h') value = static_cast<unsigned short>(value);
  // For unsigned conversions the sizes truncate the same way: %hhu of 300 gives 44.
  if (d.size == 'H') value = static_cast<unsigned char>(value);
  emit_integer(target, d, value, false, conv);
}

// The size letter picks the C type that va_arg reads, following printf's length modifiers. Char
// and short values arrive promoted to int, so they are read as int and then narrowed.
void emit_integer_va(SV* target, const Directive& d, char conv, va_list* args) {
  if (conv == 'd' || conv == 'i') {
    long long value;
    switch (d.size) {
      case 'H': value = static_cast<signed char>(va_arg(*args, int)); break;
      case 'h': value = static_cast<short>(va_arg(*args, int)); break;
      case 'l': value = va_arg(*args, long); break;
      case 'q': value = va_arg(*args, long long); break;
      case 'j': value = va_arg(*args, intmax_t); break;
      case 't': value = va_arg(*args, ptrdiff_t); break;
      case 'z': value = va_arg(*args, ssize_t); break;
      default: value = va_arg(*args, int); break;
    }
    bool negative = value < 0;
    emit_integer(target, d, negative ? 0ull - static_cast<unsigned long long>(value) : value, negative, conv);
    return;
  }
  unsigned long long value;
  switch (d.size) {
    case 'H': value = static_cast<unsigned char>(va_arg(*args, unsigned)); break;
    case 'h': value = static_cast<unsigned short>(va_arg(*args, unsigned)); break;
    case 'l': value = va_arg(*args, unsigned long); break;
    case 'q': value = va_arg(*args, unsigned long long); break;
    case 'j': value = va_arg(*args, uintmax_t); break;
    case 't': value = static_cast<unsigned long long>(va_arg(*args, ptrdiff_t)); break;
    case 'z': value = va_arg(*args, size_t); break;
    default: value = va_arg(*args, unsigned); break;
  }
  emit_integer(target, d, value, false, conv);
}

// Stores the count for %n.
void store_count(SV* target, const Directive& d, ArgSource& source, STRLEN start_len) {
  // start_len is the target's length before this call, so this is the number of bytes appended so
  // far.
  STRLEN appended = SvCUR(target) - start_len;
  if (source.va) {
    void* where = va_arg(*source.va, void*);
    switch (d.size) {
      // C callers choose the stored type through the size letter; any size not listed stores an
      // int.
      case 'H': *static_cast<signed char*>(where) = static_cast<signed char>(appended); break;
      case 'h': *static_cast<short*>(where) = static_cast<short>(appended); break;
      case 'j': *static_cast<int64_t*>(where) = static_cast<int64_t>(appended); break;
      default: *static_cast<int*>(where) = static_cast<int>(appended); break;
    }
    return;
  }
  SV* arg = source.take(d.index);
  // A missing argument is an immortal value, and immortal values cannot be assigned.
  if (SvIMMORTAL(arg)) return;  // a missing argument has nowhere to go
  STRLEN count = appended;
  if (SvUTF8(target)) {
    const U8* s = reinterpret_cast<const U8*>(SvPVX(target));
    count = Zest_utf8_length(s, s + SvCUR(target));
  }
  Zest_sv_setuv(arg, static_cast<UV>(count));
  SvSETMAGIC(arg);
}

// Warns about an invalid directive, for the sprintf and printf ops only.
void warn_invalid(const char* start, const char* end, bool cut_off) {
  // Nothing is warned when no op is running or the printf category is off.
  if (!ZS_op || (ZS_op->op_type != OP_SPRINTF && ZS_op->op_type != OP_PRTF)) return;
  if (!Zest_ckwarn(packWARN(WARN_PRINTF))) return;
  const char* which = ZS_op->op_type == OP_SPRINTF ? "s" : "";
  if (cut_off) {
    Zest_warner(packWARN(WARN_PRINTF), "Invalid conversion in %sprintf: end of string", which);
    return;
  }
  // Printable ASCII is shown as is, and other bytes as three-digit octal escapes, so a tab appears
  // as \011.
  SV* shown = Zest_sv_2mortal(Zest_newSVpvn("\"", 1));
  for (const char* p = start; p < end; ++p) {
    U8 c = static_cast<U8>(*p);
    if (c >= 0x20 && c < 0x7f)
      Zest_sv_catpvn_flags(shown, p, 1, SVFL_CATBYTES);
    else
      Zest_sv_catpvf(shown, "\\%03lo", static_cast<unsigned long>(c));
  }
  Zest_sv_catpvn_flags(shown, "\"", 1, SVFL_CATBYTES);
  Zest_warner(packWARN(WARN_PRINTF), "Invalid conversion in %sprintf: %-p", which, static_cast<void*>(shown));
}

void warn_missing(ArgSource& source) {
  if (!source.missing) return;
  // The mark is cleared after warning, so each directive warns at most once.
  source.missing = false;
  Zest_ck_warner(packWARN(WARN_MISSING), "Missing argument in %s", owner_for_messages());
}

void warn_redundant(const ArgSource& source) {
  // Only value arguments read in order can be redundant; an explicit index anywhere in the pattern
  // turns this warning off.
  if (source.svargs && !source.explicit_index_used && source.next < source.svmax)
    Zest_ck_warner(packWARN(WARN_REDUNDANT), "Redundant argument in %s", owner_for_messages());
}

// The interpreter's own directives (C callers): returns the end of the one
// at `p` (just after the '%'), or null when `p` starts none of them.
const char* own_directive(SV* target, const char* p, const char* end, va_list* args) {
  const char* q = p;
  // %-p prints a value, and %-Np at most N characters of it. A null value prints nothing, and an N
  // of 0 does not form this directive.
  if (q < end && *q == '-') {
    ++q;
    STRLEN limit = 0;
    bool has_limit = read_number(&q, end, &limit);
    if (q >= end || *q != 'p' || (has_limit && limit == 0)) return nullptr;
    SV* value = va_arg(*args, SV*);
    STRLEN len = 0;
    const char* s = value ? SvPV(value, &len) : "";
    Directive d;
    d.has_precis = has_limit;
    d.precis = limit;
    emit_string(target, d, s, len, value && SvUTF8(value));
    return q + 1;
  }
  // A counted string takes three arguments: an int UTF-8 flag, a long length (a negative one is
  // treated as 0) and a pointer.
  if (end - q >= 7 && !memcmp(q, "d%lu%4p", 7)) {
    int is_utf8 = va_arg(*args, int);
    long len = va_arg(*args, long);
    const char* s = va_arg(*args, const char*);
    emit_string(target, Directive(), s, len < 0 ? 0 : static_cast<STRLEN>(len), is_utf8);
    return q + 7;
  }
  // %2p and %3p print a shared key; %3p limits it to 256 characters.
  if (q + 1 < end && (*q == '2' || *q == '3') && q[1] == 'p') {
    const HEK* hek = va_arg(*args, const HEK*);
    Directive d;
    d.has_precis = *q == '3';
    d.precis = 256;
    emit_string(target, d, HEK_KEY(hek), HEK_LEN(hek), HEK_UTF8(hek));
    return q + 2;
  }
  STRLEN number;
  // Any other %Np form only warns, then falls through to be parsed as an ordinary directive.
  if (read_number(&q, end, &number) && q < end && *q == 'p')
    Zest_ck_warner_d(packWARN(WARN_INTERNAL), "internal %%<num>p might conflict with future printf extensions");
  return nullptr;
}

// Reads flags, vector flag, width, precision and size of the directive at
// *pp; takes the arguments that the join string, width and precision name.
void read_directive(Directive& d, const char** pp, const char* end, ArgSource& source) {
  const char* p = *pp;
  // A directive's own index must come directly after the '%'.
  d.index = read_index(&p, end, source);
  if (d.index) source.explicit_index_used = true;
  for (; p < end; ++p) {
    if (*p == '+')
      d.plus = '+';
    else if (*p == ' ')
      d.plus = d.plus ? d.plus : ' ';
    else if (*p == '#')
      d.alt = true;
    else if (*p == '-')
      d.left = true;
    else if (*p == '0')
      d.zero = true;
    else
      break;
  }
  // %vd uses the default "." join, while %*vd takes the join string as an argument. A '*' that is
  // not followed by 'v' is left in place to be read as a width.
  if (p < end && *p == 'v') {
    d.vector = true;
    ++p;
  } else if (p < end && *p == '*') {
    const char* q = p + 1;
    I32 index = read_index(&q, end, source);
    if (q < end && *q == 'v') {
      if (index) source.explicit_index_used = true;
      d.vector = true;
      d.joiner = source.va ? va_arg(*source.va, SV*) : source.take(index);
      p = q + 1;
    }
  }
  if (p < end && *p == '*') {
    ++p;
    I32 index = read_index(&p, end, source);
    if (index) source.explicit_index_used = true;
    IV w = star_argument(source, index);
    // IV_MIN cannot be negated, so it is treated as an overflow.
    if (w == IV_MIN) overflow();
    // A negative width argument means left-justify, as in printf: %*d with -5 pads on the right to
    // 5.
    if (w < 0) {
      d.left = true;
      w = -w;
    }
    d.has_width = true;
    d.width = static_cast<STRLEN>(w);
  } else if (read_number(&p, end, &d.width)) {
    d.has_width = true;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p < end && *p == '*') {
      ++p;
      I32 index = read_index(&p, end, source);
      if (index) source.explicit_index_used = true;
      IV pr = star_argument(source, index);
      if (pr == IV_MIN) overflow();
      // A negative precision argument counts as no precision at all.
      d.has_precis = pr >= 0;
      d.precis = pr >= 0 ? static_cast<STRLEN>(pr) : 0;
    } else {
      d.has_precis = true;
      // A bare '.' means a precision of 0.
      if (!read_number(&p, end, &d.precis)) d.precis = 0;
    }
  }
  const char* before_size = p;
  if (p < end) {
    switch (*p) {
      case 'h':
        ++p;
        // hh is stored as 'H' and ll as 'q', so a single character holds each size.
        d.size = (p < end && *p == 'h') ? (++p, 'H') : 'h';
        break;
      case 'l':
        ++p;
        d.size = (p < end && *p == 'l') ? (++p, 'q') : 'l';
        break;
      case 'L':
      case 'q':
        ++p;
        d.size = 'q';
        break;
      case 'j':
      case 't':
      case 'z':
      case 'V':
        d.size = *p++;
        break;
      default:
        break;
    }
  }
  // A size letter that ends the pattern is read as the (invalid) conversion.
  if (p >= end && p > before_size) {
    p = end - 1;
    d.size = 0;
  }
  *pp = p;
}

// Whether the conversion accepts the directive's flags and size.
bool directive_fits(const Directive& d, char conv, bool c_args) {
  // Vectors can only be printed with integer conversions.
  if (d.vector && !is_integer_conversion(conv)) return false;
  switch (conv) {
    case 'c':
    case 's':
      return true;
    case 'p':
      return !d.alt;
    case 'n':
      // store_count has no 64-bit store for the q size with C arguments.
      return !(c_args && d.size == 'q');
    default:
      // The char, short, j, t and z sizes do not fit a float conversion.
      if (is_float_conversion(conv)) return d.size == 0 || d.size == 'l' || d.size == 'V' || d.size == 'q';
      // Integers of values are 32-bit: the 64-bit sizes do not apply.
      return is_integer_conversion(conv) && (c_args || d.size != 'q');
  }
}

void emit_conversion(SV* target, Directive& d, char conv, ArgSource& source, STRLEN start_len) {
  va_list* args = source.va;
  switch (conv) {
    case 'c': {
      UV cp;
      if (args) {
        cp = static_cast<UV>(va_arg(*args, int));
      } else {
        SV* arg = source.take(d.index);
        NV nv = Zest_sv_2nv_flags(arg, SVFL_GMAGIC);
        // Infinity or NaN cannot be a character and croaks before the integer conversion: %c of
        // Inf.
        if (!std::isfinite(nv)) Zest_croak("Cannot printf %g with '%c'", nv, conv);
        IV iv = Zest_sv_2iv_flags(arg, 0);
        // A negative code point is no character: the replacement one stands in.
        cp = (iv < 0 && !SvIsUV(arg)) ? 0xFFFD : static_cast<UV>(iv);
      }
      emit_char(target, d, cp);
      return;
    }
    case 's':
      if (args) {
        const char* s = va_arg(*args, const char*);
        // A null C string prints as "(null)".
        if (!s) s = "(null)";
        emit_string(target, d, s, strlen(s), false);
      } else {
        SV* arg = source.take(d.index);
        STRLEN len;
        const char* s = SvPV(arg, &len);
        emit_string(target, d, s, len, SvUTF8(arg));
      }
      return;
    case 'p': {
      const void* ptr;
      if (args) {
        ptr = va_arg(*args, void*);
      } else {
        SV* arg = source.take(d.index);
        // An infinite number prints as one; no other value is converted.
        if (SvNOK(arg) && !std::isfinite(SvNVX(arg))) {
          emit_float(target, d, 'f', SvNVX(arg));
          return;
        }
        ptr = arg;
      }
      // Pointers print as lowercase hex; a value argument prints the address of its SV.
      emit_integer(target, d, reinterpret_cast<uintptr_t>(ptr), false, 'x');
      return;
    }
    case 'n':
      store_count(target, d, source, start_len);
      return;
    default:
      break;
  }
  if (is_float_conversion(conv)) {
    long double value;
    if (args)
      value = d.size == 'q' ? va_arg(*args, long double) : va_arg(*args, double);
    else
      value = Zest_sv_2nv_flags(source.take(d.index), SVFL_GMAGIC);
    // F uses f's text, because FloatFormat has no F.
    emit_float(target, d, conv == 'F' ? 'f' : conv, value);
    return;
  }
  // The integer conversions; the capital short forms imply the l size.
  if (conv == 'D' || conv == 'U' || conv == 'O') {
    // %D is %ld, %U is %lu, and %O is %lo.
    d.size = 'l';
    conv = conv == 'D' ? 'd' : conv == 'U' ? 'u' : 'o';
  }
  if (d.vector) {
    SV* arg = args ? va_arg(*args, SV*) : source.take(d.index);
    emit_vector(target, d, conv, arg);
  } else if (args) {
    emit_integer_va(target, d, conv, args);
  } else {
    emit_integer_value(target, d, conv, source.take(d.index));
  }
}

// The whole pattern is "%.Nf" or "%.Ng": its N, or -1.
int plain_float_pattern(const char* pat, STRLEN patlen, char* conv) {
  // Accepts "%.0f" through "%.99g": a length of 4 or 5, with one or two digits between the '.' and
  // the letter.
  if (patlen < 4 || patlen > 5 || pat[0] != '%' || pat[1] != '.') return -1;
  char last = pat[patlen - 1];
  if (last != 'f' && last != 'g') return -1;
  int n = 0;
  for (STRLEN i = 2; i + 1 < patlen; ++i) {
    if (pat[i] < '0' || pat[i] > '9') return -1;
    n = n * 10 + (pat[i] - '0');
  }
  *conv = last;
  return n;
}

// The shortcuts for the commonest whole patterns; false when none applies.
bool fast_path(SV* sv, const char* pat, STRLEN patlen, ArgSource& source) {
  // A lone "%s" skips directive parsing altogether.
  if (patlen == 2 && pat[0] == '%' && pat[1] == 's') {
    Directive d;
    emit_conversion(sv, d, 's', source, 0);
    return true;
  }
  if (source.va && patlen == 3 && !memcmp(pat, "%-p", 3)) {
    own_directive(sv, pat + 1, pat + patlen, source.va);
    return true;
  }
  char conv;
  int precis = plain_float_pattern(pat, patlen, &conv);
  // With value arguments the float shortcut needs at least one; otherwise the general loop runs
  // and reports the argument as missing.
  if (precis < 0 || (!source.va && source.svmax < 1)) return false;
  Directive d;
  d.has_precis = true;
  d.precis = precis;
  emit_conversion(sv, d, conv, source, 0);
  return true;
}

}  // namespace

void Zest_sv_vcatpvfn_flags(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                            bool* maybe_tainted, U32 flags) {
  (void)maybe_tainted;
  // Get-magic on the target runs first, so output is appended to its current value.
  if (flags & SVFL_GMAGIC) SvGETMAGIC(sv);
  // Make sure the target is a plain string before appending.
  STRLEN start_len;
  // SvPV_force makes the target a plain string. Its length at this point is where this call's
  // output starts, which %n measures from.
  SvPV_force(sv, &start_len);
  // When a va_list is given, it takes precedence and the value arguments are ignored.
  ArgSource source = {args, args ? nullptr : svargs, args ? 0 : svmax, 0, false, false};
  // The pattern is in the target's encoding: its text follows the target
  // when an item upgrades it.
  const bool pattern_utf8 = SvUTF8(sv);
  const char* p = pat;
  const char* end = pat + patlen;

  if (fast_path(sv, pat, patlen, source)) {
    warn_missing(source);
    warn_redundant(source);
    return;
  }

  while (p < end) {
    const char* percent = static_cast<const char*>(memchr(p, '%', end - p));
    if (!percent) percent = end;
    // Literal text between directives is copied as it is.
    if (percent > p) append_text(sv, p, percent - p, pattern_utf8);
    if (percent == end) break;
    const char* start = percent;
    p = percent + 1;
    // %% prints one percent sign and takes no argument.
    if (p < end && *p == '%') {
      append_text(sv, "%", 1, false);
      ++p;
      continue;
    }
    // For C callers, the interpreter's own directives are tried before ordinary parsing.
    if (args) {
      if (const char* after = own_directive(sv, p, end, args)) {
        p = after;
        continue;
      }
    }
    Directive d;
    read_directive(d, &p, end, source);
    // A pattern that ends inside a directive is copied verbatim and warned about: "abc %5" appends
    // "%5" after "abc ".
    if (p >= end) {
      append_text(sv, start, end - start, pattern_utf8);
      warn_invalid(start, end, true);
      warn_missing(source);
      break;
    }
    char conv = *p++;
    if (!directive_fits(d, conv, args != nullptr)) {
      // An unsupported combination such as "%#p" or "%vf" is copied verbatim, takes no argument,
      // and is warned about.
      append_text(sv, start, p - start, pattern_utf8);
      warn_invalid(start, p, false);
    } else {
      emit_conversion(sv, d, conv, source, start_len);
    }
    // The missing-argument check runs after every directive, including invalid ones.
    warn_missing(source);
  }
  // The redundant check runs once, after all directives have taken their arguments.
  warn_redundant(source);
}

void Zest_sv_vcatpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                      bool* maybe_tainted) {
  Zest_sv_vcatpvfn_flags(sv, pat, patlen, args, svargs, svmax, maybe_tainted, SVFL_GMAGIC);
}

void Zest_sv_vsetpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                      bool* maybe_tainted) {
  // The target is emptied first, then appended to without get-magic.
  Zest_sv_setpvn(sv, "", 0);
  Zest_sv_vcatpvfn_flags(sv, pat, patlen, args, svargs, svmax, maybe_tainted, 0);
}

void Zest_sv_vcatpvf(SV* sv, const char* pat, va_list* args) {
  Zest_sv_vcatpvfn(sv, pat, strlen(pat), args, nullptr, 0, nullptr);
}

void Zest_sv_catpvf_mg(SV* sv, const char* pat, ...) {
  va_list args;
  va_start(args, pat);
  Zest_sv_vcatpvfn(sv, pat, strlen(pat), &args, nullptr, 0, nullptr);
  va_end(args);
  // Set-magic runs after the append, so the change is seen.
  SvSETMAGIC(sv);
}

void Zest_do_sprintf(SV* target, I32 count, SV** args) {
  // With no arguments, the format is the empty value.
  SV* format = count > 0 ? args[0] : &ZS_sv_no;
  STRLEN patlen;
  const char* pat = SvPV(format, &patlen);
  bool utf8 = SvUTF8(format);
  // The target may be one of the arguments: format into a fresh value then.
  bool shared = false;
  // In sprintf($x, $x), emptying the target first would destroy the format or an argument before
  // it was read.
  for (I32 i = 0; i < count; ++i) shared |= args[i] == target;
  SV* out = shared ? Zest_sv_2mortal(Zest_newSVpvn("", 0)) : target;
  Zest_sv_setpvn(out, "", 0);
  // The output starts in the format's encoding, so the pattern's literal text copies without
  // conversion.
  if (utf8) SvFLAGS(out) |= SVf_UTF8;
  Zest_sv_vcatpvfn_flags(out, pat, patlen, nullptr, count > 0 ? args + 1 : nullptr, count > 0 ? count - 1 : 0,
                         nullptr, 0);
  // When a temporary was used, its finished text is copied into the target.
  if (shared) Zest_sv_setsv_flags(target, out, 0);
  SvSETMAGIC(target);
}
