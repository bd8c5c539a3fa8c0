// The formatting engine.  C callers pass a va_list and may use the
// interpreter's own directives (%-p for a value, %2p/%3p for a shared key,
// %d%lu%4p for a counted string); language callers pass an array of values.
#include "format/sv_printf.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "unicode/utf8.h"
#include "values/hv.h"

char* ZS_efloatbuf = nullptr;
STRLEN ZS_efloatsize = 0;

namespace {

struct ArgSource {
  va_list* va;
  SV** svargs;
  I32 svmax;
  I32 next;
  bool explicit_index_used;
  bool missing;

  // The next value argument (language callers), or the empty value.
  SV* next_sv(I32 index) {
    I32 i = index > 0 ? index - 1 : next++;
    if (i >= 0 && i < svmax && svargs[i]) return svargs[i];
    missing = true;
    return &ZS_sv_no;
  }
};

struct Directive {
  bool plus = false;
  char plus_char = 0;
  bool alt = false;
  bool left = false;
  bool zero = false;
  bool has_width = false;
  STRLEN width = 0;
  bool has_precis = false;
  STRLEN precis = 0;
  char size = 0;  // 'H' hh, 'h', 'l', 'q' (ll, L, q), 'j', 't', 'z', 'V'
  I32 index = 0;
};

const char* fmt_owner() {
  const char* desc = Zest_current_op_desc();
  return desc ? desc : "sv_vcatpvfn()";
}

bool read_number(const char** pp, const char* end, STRLEN* out) {
  const char* p = *pp;
  if (p >= end || *p < '0' || *p > '9') return false;
  STRLEN value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) {
      const char* desc = Zest_current_op_desc();
      Zest_croak("Integer overflow in format string for %s", desc ? desc : "sv_vcatpvfn");
    }
  }
  *pp = p;
  *out = value;
  return true;
}

// Appends one item laid out with its sign/prefix, zero padding and fill.
void emit(SV* target, const Directive& d, const char* prefix, STRLEN prefix_len, STRLEN zeros, const char* text,
          STRLEN text_len, bool text_utf8, STRLEN text_chars) {
  STRLEN used = prefix_len + zeros + text_chars;
  STRLEN fill = d.has_width && d.width > used ? d.width - used : 0;
  bool zero_fill = d.zero && !d.left && !d.has_precis;
  U32 cat = text_utf8 ? SVFL_CATUTF8 : SVFL_CATBYTES;
  auto pad = [&](char with, STRLEN count) {
    if (!count) return;
    STRLEN cur = SvCUR(target);
    char* buf = Zest_sv_grow(target, cur + count + 1);
    memset(buf + cur, with, count);
    buf[cur + count] = '\0';
    SvCUR(target) = cur + count;
  };
  if (fill && !d.left && !zero_fill) pad(' ', fill);
  if (prefix_len) Zest_sv_catpvn_flags(target, prefix, prefix_len, SVFL_CATBYTES);
  if (fill && zero_fill) pad('0', fill);
  pad('0', zeros);
  if (text_len) Zest_sv_catpvn_flags(target, text, text_len, cat);
  if (fill && d.left) pad(' ', fill);
}

void emit_string(SV* target, const Directive& d, const char* s, STRLEN len, bool utf8) {
  STRLEN chars = len;
  if (utf8) {
    const U8* start = reinterpret_cast<const U8*>(s);
    if (d.has_precis) {
      const U8* end = start + len;
      const U8* p = start;
      for (STRLEN n = 0; n < d.precis && p < end; ++n) p += UTF8SKIP(p);
      if (p > end) p = end;
      len = p - start;
    }
    chars = Zest_utf8_length(start, start + len);
  } else if (d.has_precis && d.precis < len) {
    len = chars = d.precis;
  }
  emit(target, d, nullptr, 0, 0, s, len, utf8, chars);
}

void emit_unsigned(SV* target, const Directive& d, unsigned long long value, bool negative, int base, bool upper,
                   char conv) {
  char digits[72];
  char* end = digits + sizeof digits;
  char* p = end;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (unsigned long long v = value; v; v /= base) *--p = set[v % base];
  char prefix[4];
  STRLEN prefix_len = 0;
  if (negative)
    prefix[prefix_len++] = '-';
  else if (d.plus && (conv == 'd' || conv == 'i'))
    prefix[prefix_len++] = d.plus_char;
  if (d.alt && value) {
    if (base == 16) {
      prefix[prefix_len++] = '0';
      prefix[prefix_len++] = upper ? 'X' : 'x';
    } else if (base == 2) {
      prefix[prefix_len++] = '0';
      prefix[prefix_len++] = upper ? 'B' : 'b';
    }
  }
  STRLEN ndigits = end - p;
  STRLEN zeros = 0;
  if (d.has_precis) {
    if (d.precis > ndigits) zeros = d.precis - ndigits;
  } else if (ndigits == 0) {
    zeros = 1;  // the value 0
  }
  if (base == 8 && d.alt && !(zeros || (ndigits && *p == '0'))) zeros = 1;
  emit(target, d, prefix, prefix_len, zeros, p, ndigits, false, ndigits);
}

void emit_float(SV* target, const Directive& d, char conv, long double value, bool long_double) {
  if (std::isinf(value) || std::isnan(value)) {
    const char* text = std::isnan(value) ? "NaN" : value < 0 ? "-Inf" : d.plus ? (d.plus_char == '+' ? "+Inf" : " Inf") : "Inf";
    Directive plain = d;
    plain.zero = false;
    emit(target, plain, nullptr, 0, 0, text, strlen(text), false, strlen(text));
    return;
  }
  char format[64];
  char* f = format;
  *f++ = '%';
  if (d.plus) *f++ = d.plus_char;
  if (d.alt) *f++ = '#';
  if (d.left) *f++ = '-';
  if (d.zero) *f++ = '0';
  if (d.has_width) f += snprintf(f, format + sizeof format - f, "%lu", (unsigned long)d.width);
  if (d.has_precis) f += snprintf(f, format + sizeof format - f, ".%lu", (unsigned long)d.precis);
  if (long_double) *f++ = 'L';
  *f++ = conv;
  *f = '\0';
  int exponent = 0;
  frexpl(value, &exponent);
  STRLEN needed = (conv == 'f' || conv == 'F') && exponent > 0 ? static_cast<STRLEN>(exponent) * 146 / 485 + 1 : 0;
  needed += (d.has_precis ? d.precis : 6) + (d.has_width ? d.width : 0) + 40;
  if (ZS_efloatsize < needed) {
    Zest_safesysfree(ZS_efloatbuf);
    ZS_efloatbuf = static_cast<char*>(Zest_safesysmalloc(needed));
    ZS_efloatsize = needed;
  }
  int n = long_double ? snprintf(ZS_efloatbuf, ZS_efloatsize, format, value)
                      : snprintf(ZS_efloatbuf, ZS_efloatsize, format, static_cast<double>(value));
  if (n < 0 || static_cast<STRLEN>(n) >= ZS_efloatsize) Zest_croak("panic: %s buffer overflow", "snprintf");
  Zest_sv_catpvn_flags(target, ZS_efloatbuf, n, SVFL_CATBYTES);
}

void emit_char(SV* target, const Directive& d, UV cp) {
  U8 buf[UTF8_MAXBYTES + 1];
  if (cp < 0x80 || (cp < 0x100 && !SvUTF8(target))) {
    buf[0] = static_cast<U8>(cp);
    emit(target, d, nullptr, 0, 0, reinterpret_cast<char*>(buf), 1, false, 1);
    return;
  }
  U8* end = Zest_uvchr_to_utf8(buf, cp);
  emit(target, d, nullptr, 0, 0, reinterpret_cast<char*>(buf), end - buf, true, 1);
}

}  // namespace

void Zest_sv_vcatpvfn_flags(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                            bool* maybe_tainted, U32 flags) {
  (void)maybe_tainted;
  if (flags & SVFL_GMAGIC) SvGETMAGIC(sv);
  // Make sure the target is a plain string before appending.
  STRLEN ignored;
  SvPV_force(sv, &ignored);
  ArgSource source = {args, svargs, svmax, 0, false, false};
  const char* p = pat;
  const char* end = pat + patlen;

  if (patlen == 2 && pat[0] == '%' && pat[1] == 's') {
    if (args) {
      const char* s = va_arg(*args, const char*);
      Zest_sv_catpv(sv, s ? s : "(null)");
      return;
    }
  }

  while (p < end) {
    const char* percent = static_cast<const char*>(memchr(p, '%', end - p));
    if (!percent) percent = end;
    if (percent > p) Zest_sv_catpvn_flags(sv, p, percent - p, SVFL_CATBYTES);
    if (percent == end) break;
    const char* start = percent;
    p = percent + 1;
    if (p < end && *p == '%') {
      Zest_sv_catpvn_flags(sv, "%", 1, SVFL_CATBYTES);
      ++p;
      continue;
    }

    // The interpreter's own directives, C callers only.
    if (args) {
      const char* q = p;
      if (q < end && *q == '-') {
        ++q;
        STRLEN limit = 0;
        bool has_limit = read_number(&q, end, &limit);
        if (q < end && *q == 'p') {
          SV* value = va_arg(*args, SV*);
          STRLEN len;
          const char* s = value ? SvPV(value, &len) : "";
          if (!value) len = 0;
          Directive d;
          if (has_limit) {
            d.has_precis = true;
            d.precis = limit;
          }
          emit_string(sv, d, s, len, value && SvUTF8(value));
          p = q + 1;
          continue;
        }
      } else if (end - q >= 7 && !memcmp(q, "d%lu%4p", 7)) {
        int is_utf8 = va_arg(*args, int);
        unsigned long len = va_arg(*args, unsigned long);
        const char* s = va_arg(*args, const char*);
        if (static_cast<long>(len) < 0) len = 0;
        emit_string(sv, Directive(), s, len, is_utf8);
        p = q + 7;
        continue;
      } else if (q + 1 < end && (*q == '2' || *q == '3') && q[1] == 'p') {
        const HEK* hek = va_arg(*args, const HEK*);
        Directive d;
        if (*q == '3') {
          d.has_precis = true;
          d.precis = 256;
        }
        emit_string(sv, d, HEK_KEY(hek), HEK_LEN(hek), HEK_UTF8(hek));
        p = q + 2;
        continue;
      } else {
        const char* r = q;
        STRLEN number;
        if (read_number(&r, end, &number) && r < end && *r == 'p')
          Zest_ck_warner_d(packWARN(WARN_INTERNAL), "internal %%<num>p might conflict with future printf extensions");
      }
    }

    Directive d;
    {
      const char* q = p;
      STRLEN number;
      if (read_number(&q, end, &number) && q < end && *q == '$') {
        if (args) Zest_croak("%s", "Cannot yet reorder sv_catpvfn() arguments from va_list");
        d.index = static_cast<I32>(number);
        source.explicit_index_used = true;
        p = q + 1;
      }
    }
    for (; p < end; ++p) {
      if (*p == ' ' || *p == '+') {
        if (*p == '+' || !d.plus) d.plus_char = *p;
        d.plus = true;
      } else if (*p == '#') {
        d.alt = true;
      } else if (*p == '-') {
        d.left = true;
      } else if (*p == '0') {
        d.zero = true;
      } else {
        break;
      }
    }
    if (p < end && *p == '*') {
      ++p;
      IV w = args ? va_arg(*args, int) : Zest_sv_2iv_flags(source.next_sv(0), SVFL_GMAGIC);
      if (w < 0) {
        d.left = true;
        if (w == IV_MIN) {
          const char* desc = Zest_current_op_desc();
          Zest_croak("Integer overflow in format string for %s", desc ? desc : "sv_vcatpvfn");
        }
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
        IV pr = args ? va_arg(*args, int) : Zest_sv_2iv_flags(source.next_sv(0), SVFL_GMAGIC);
        if (pr >= 0) {
          d.has_precis = true;
          d.precis = static_cast<STRLEN>(pr);
        }
      } else {
        d.has_precis = true;
        if (!read_number(&p, end, &d.precis)) d.precis = 0;
      }
    }
    if (p < end) {
      switch (*p) {
        case 'h':
          ++p;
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
    if (p >= end) {
      Zest_sv_catpvn_flags(sv, start, end - start, SVFL_CATBYTES);
      break;
    }
    char conv = *p++;
    bool invalid = false;
    switch (conv) {
      case 'c': {
        UV cp;
        if (args) {
          cp = static_cast<UV>(va_arg(*args, int));
        } else {
          SV* arg = source.next_sv(d.index);
          NV nv = Zest_sv_2nv_flags(arg, SVFL_GMAGIC);
          if (std::isinf(nv) || std::isnan(nv)) Zest_croak("Cannot printf %g with '%c'", nv, conv);
          cp = Zest_sv_2uv_flags(arg, 0);
        }
        emit_char(sv, d, cp);
        break;
      }
      case 's': {
        if (args) {
          const char* s = va_arg(*args, const char*);
          if (!s) s = "(null)";
          emit_string(sv, d, s, strlen(s), false);
        } else {
          SV* arg = source.next_sv(d.index);
          STRLEN len;
          const char* s = Zest_sv_2pv_flags(arg, &len, SVFL_GMAGIC);
          emit_string(sv, d, s, len, SvUTF8(arg));
        }
        break;
      }
      case 'p': {
        if (d.alt) {
          invalid = true;
          break;
        }
        const void* ptr = args ? va_arg(*args, void*) : source.next_sv(d.index);
        emit_unsigned(sv, d, reinterpret_cast<uintptr_t>(ptr), false, 16, false, conv);
        break;
      }
      case 'D':
        d.size = 'l';
        conv = 'd';
        [[fallthrough]];
      case 'd':
      case 'i': {
        long long value;
        if (args) {
          switch (d.size) {
            case 'H': value = static_cast<signed char>(va_arg(*args, int)); break;
            case 'h': value = static_cast<short>(va_arg(*args, int)); break;
            case 'l': value = va_arg(*args, long); break;
            case 'q': value = va_arg(*args, long long); break;
            case 'j': value = va_arg(*args, intmax_t); break;
            case 't': value = va_arg(*args, ptrdiff_t); break;
            case 'z': value = va_arg(*args, ssize_t); break;
            case 'V': value = va_arg(*args, int); break;
            default: value = va_arg(*args, int); break;
          }
        } else {
          if (d.size == 'q') {
            invalid = true;
            break;
          }
          SV* arg = source.next_sv(d.index);
          NV nv = Zest_sv_2nv_flags(arg, SVFL_GMAGIC);
          if (std::isinf(nv) || std::isnan(nv)) {
            emit_float(sv, d, 'f', nv, false);
            break;
          }
          value = SvIsUV(arg) && SvIOK(arg) ? static_cast<long long>(Zest_sv_2uv_flags(arg, 0))
                                            : static_cast<long long>(Zest_sv_2iv_flags(arg, 0));
          if (d.size == 'h') value = static_cast<short>(value);
          if (d.size == 'H') value = static_cast<signed char>(value);
        }
        bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : value;
        emit_unsigned(sv, d, magnitude, negative, 10, false, conv);
        break;
      }
      case 'U':
      case 'O':
        d.size = 'l';
        conv = conv == 'U' ? 'u' : 'o';
        [[fallthrough]];
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'b':
      case 'B': {
        unsigned long long value;
        if (args) {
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
        } else {
          if (d.size == 'q') {
            invalid = true;
            break;
          }
          SV* arg = source.next_sv(d.index);
          NV nv = Zest_sv_2nv_flags(arg, SVFL_GMAGIC);
          if (std::isinf(nv) || std::isnan(nv)) {
            emit_float(sv, d, 'f', nv, false);
            break;
          }
          value = Zest_sv_2uv_flags(arg, 0);
          if (d.size == 'h') value = static_cast<unsigned short>(value);
          if (d.size == 'H') value = static_cast<unsigned char>(value);
        }
        int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : (conv == 'b' || conv == 'B') ? 2 : 10;
        emit_unsigned(sv, d, value, false, base, conv == 'X' || conv == 'B', conv);
        break;
      }
      case 'F':
        conv = 'f';
        [[fallthrough]];
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        if (d.size && d.size != 'q' && d.size != 'l' && d.size != 'V') {
          invalid = true;
          break;
        }
        bool long_double = d.size == 'q';
        long double value;
        if (args)
          value = long_double ? va_arg(*args, long double) : va_arg(*args, double);
        else
          value = Zest_sv_2nv_flags(source.next_sv(d.index), SVFL_GMAGIC);
        emit_float(sv, d, conv, value, long_double);
        break;
      }
      case 'n': {
        STRLEN count = SvCUR(sv);
        if (args) {
          if (d.size == 'q') {
            invalid = true;
            break;
          }
          void* where = va_arg(*args, void*);
          switch (d.size) {
            case 'H': *static_cast<signed char*>(where) = static_cast<signed char>(count); break;
            case 'h': *static_cast<short*>(where) = static_cast<short>(count); break;
            case 'j': *static_cast<int64_t*>(where) = static_cast<int64_t>(count); break;
            default: *static_cast<int*>(where) = static_cast<int>(count); break;
          }
        } else {
          Zest_sv_setuv(source.next_sv(d.index), static_cast<UV>(count));
        }
        break;
      }
      default:
        invalid = true;
        break;
    }
    if (invalid) Zest_sv_catpvn_flags(sv, start, p - start, SVFL_CATBYTES);
    if (source.missing) {
      Zest_ck_warner(packWARN(WARN_MISC), "Missing argument in %s", fmt_owner());
      source.missing = false;
    }
  }
  if (svargs && !source.explicit_index_used && source.next < svmax)
    Zest_ck_warner(packWARN(WARN_MISC), "Redundant argument in %s", fmt_owner());
}

void Zest_sv_vcatpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                      bool* maybe_tainted) {
  Zest_sv_vcatpvfn_flags(sv, pat, patlen, args, svargs, svmax, maybe_tainted, SVFL_GMAGIC);
}

void Zest_sv_vsetpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                      bool* maybe_tainted) {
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
  SvSETMAGIC(sv);
}
