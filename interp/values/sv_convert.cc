// Conversions between the views of a scalar (string, integer, floating
// number, truth), cached in the value with the public/private flag rules;
// the magic increment and decrement; string equality and comparison.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/util.h"
#include "unicode/utf8.h"
#include "format/sv_printf.h"
#include "runtime/errors.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/numeric.h"
#include "values/overload.h"
#include "values/sv.h"

// Set while localizing; when true, the integer, float and string conversions of an undefined value
// skip the uninitialized-value warning.
bool ZS_localizing = false;

namespace {

// 2 to the 53rd: at or beyond this magnitude a double cannot hold every integer, so adding or
// subtracting 1 may leave the value unchanged.
constexpr NV kTwoTo53 = 9007199254740992.0;

// Printable ASCII from space through tilde; DEL and every byte with the high bit set are excluded.
inline bool is_print(U8 c) { return c >= 0x20 && c < 0x7f; }

// Renders a numeric argument for a warning: UTF-8 text through the Unicode
// display (32 characters at most); bytes as they are when printable,
// control characters escaped, at most about 56 bytes of output.  `out`
// holds at least 64 bytes.
void display_argument(SV* sv, char* out, size_t size) {
  const U8* s = reinterpret_cast<const U8*>(SvPVX(sv));
  const U8* end = s + SvCUR(sv);
  char* d = out;
  if (SvUTF8(sv)) {
    struct Sink {
      char* at;
      char* end;
    } sink = {out, out + size - 1};
    auto append = [](void* ctx, const char* text, size_t len) {
      Sink* k = static_cast<Sink*>(ctx);
      size_t room = k->end - k->at;
      // Output longer than the remaining room is cut off rather than overrunning `out`.
      if (len > room) len = room;
      memcpy(k->at, text, len);
      k->at += len;
    };
    Zest_pv_uni_display(append, &sink, s, end - s, 32, UNI_DISPLAY_QQ);
    *sink.at = '\0';
    return;
  } else {
    // Each pass writes at most 4 bytes ("M-" plus a two-character escape), and the loop only
    // starts while d is below 56, so d ends at 59 at most; "..." and the NUL then reach 63 bytes,
    // inside the 64 required.
    char* stop = out + 56;
    while (s < end && d < stop) {
      U8 c = *s++;
      if (c >= 0x80) {
        *d++ = 'M';
        *d++ = '-';
        // The high bit is dropped after the "M-" marker, so byte 0xE9 is shown as "M-i".
        c &= 0x7f;
      }
      if (c == '\n') {
        *d++ = '\\';
        *d++ = 'n';
      } else if (c == '\r') {
        *d++ = '\\';
        *d++ = 'r';
      } else if (c == '\f') {
        *d++ = '\\';
        *d++ = 'f';
      } else if (c == '\\') {
        *d++ = '\\';
        *d++ = '\\';
      } else if (c == '\0') {
        *d++ = '\\';
        *d++ = '0';
      } else if (is_print(c)) {
        *d++ = static_cast<char>(c);
      } else {
        *d++ = '^';
        *d++ = static_cast<char>(c ^ 64);
      }
    }
  }
  // Only the byte branch gets here, because the UTF-8 branch returns early; leftover input is
  // marked with "...".
  if (s < end) {
    memcpy(d, "...", 3);
    d += 3;
  }
  *d = '\0';
}

void not_a_number(SV* sv) {
  // Returning before the display work means nothing is formatted when numeric warnings are off.
  if (!Zest_ckwarn(packWARN(WARN_NUMERIC))) return;
  char shown[80];
  display_argument(sv, shown, sizeof shown);
  if (const char* desc = Zest_current_op_desc())
    Zest_warner(packWARN(WARN_NUMERIC), "Argument \"%s\" isn't numeric in %s", shown, desc);
  else
    Zest_warner(packWARN(WARN_NUMERIC), "Argument \"%s\" isn't numeric", shown);
}

// Sets the integer slot from the floating slot.
void iv_from_nv(SV* sv) {
  NV nv = SvNVX(sv);
  SvFLAGS(sv) |= SVp_IOK;
  // Values below 2147483647.5, including every negative, take the signed cast; larger ones are
  // stored unsigned with SVf_IVisUV set.
  if (nv < 2147483647.5) {
    SvIVX(sv) = Zest_cast_iv(nv);
    SvFLAGS(sv) &= ~SVf_IVisUV;
    // The integer view becomes public only when it round-trips exactly and the float was public:
    // 3.0 gives 3 with SVf_IOK, while 3.5 gives 3 with only the private flag.
    if (static_cast<NV>(SvIVX(sv)) == nv && SvNOK(sv)) SvFLAGS(sv) |= SVf_IOK;
  } else {
    SvUVX(sv) = Zest_cast_uv(nv);
    SvFLAGS(sv) |= SVf_IVisUV;
    if (static_cast<NV>(SvUVX(sv)) == nv && SvNOK(sv)) SvFLAGS(sv) |= SVf_IOK;
  }
}

NV nv_from_parse(SV* sv, int numtype, UV value) {
  if (numtype & IS_NUMBER_INFINITY) return (numtype & IS_NUMBER_NEG) ? -HUGE_VAL : HUGE_VAL;
  if (numtype & IS_NUMBER_NAN) return NAN;
  // A plain integer that fits in a UV uses the value already parsed; anything else is parsed again
  // from the text.
  if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV)
    return (numtype & IS_NUMBER_NEG) ? -static_cast<NV>(value) : static_cast<NV>(value);
  return Zest_my_atof(SvPVX(sv));
}

// The common integer conversion; caches into the value.  Returns true when
// the value is undefined.
bool iuv_common(SV* sv) {
  if (SvNOKp(sv)) {
    // The plain floating type is upgraded to SVt_PVNV before the integer slot is written.
    if (SvTYPE(sv) == SVt_NV) Zest_sv_upgrade(sv, SVt_PVNV);
    iv_from_nv(sv);
    return false;
  }
  if (SvPOKp(sv)) {
    UV value = 0;
    int numtype = Zest_grok_number(SvPVX(sv), SvCUR(sv), &value);
    if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV) {
      if (SvTYPE(sv) < SVt_PVIV) Zest_sv_upgrade(sv, SVt_PVIV);
      if (!(numtype & IS_NUMBER_NEG)) {
        SvUVX(sv) = value;
        // Magnitudes above IV_MAX are kept unsigned and flagged so readers take the UV slot.
        if (value > static_cast<UV>(IV_MAX))
          SvFLAGS(sv) |= SVf_IVisUV;
        else
          SvFLAGS(sv) &= ~SVf_IVisUV;
        SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
      } else if (value <= 2147483648u) {
        // A magnitude of exactly 2147483648 is stored as IV_MIN directly instead of being negated.
        SvIVX(sv) = value == 2147483648u ? IV_MIN : -static_cast<IV>(value);
        SvFLAGS(sv) &= ~SVf_IVisUV;
        SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
      } else {
        // Larger negatives keep the exact value as a public float; the integer slot is set to
        // IV_MIN and marked private only.
        if (SvTYPE(sv) < SVt_PVNV) Zest_sv_upgrade(sv, SVt_PVNV);
        SvNVX(sv) = -static_cast<NV>(value);
        SvIVX(sv) = IV_MIN;
        SvFLAGS(sv) &= ~SVf_IVisUV;
        SvFLAGS(sv) |= SVp_IOK | SVf_NOK | SVp_NOK;
      }
      return false;
    }
    if (SvTYPE(sv) < SVt_PVNV) Zest_sv_upgrade(sv, SVt_PVNV);
    SvNVX(sv) = nv_from_parse(sv, numtype, value);
    // Text that is not numeric at all, or has trailing characters such as "3abc", triggers the
    // numeric warning.
    if (!numtype || (numtype & IS_NUMBER_TRAILING)) not_a_number(sv);
    SvFLAGS(sv) |= SVf_NOK | SVp_NOK | SVp_IOK;
    iv_from_nv(sv);
    // Wholly non-numeric text such as "abc" keeps only private integer and float flags, both
    // holding 0.
    if (!numtype) SvFLAGS(sv) &= ~(SVf_IOK | SVf_NOK);
    return false;
  }
  // An undefined value is upgraded to SVt_IV; returning true tells callers to return 0 without
  // reading the slot.
  if (!ZS_localizing) Zest_report_uninit(sv);
  if (SvTYPE(sv) < SVt_IV) Zest_sv_upgrade(sv, SVt_IV);
  return true;
}

// The referent's address as the integer view of a reference.
inline IV address_iv(SV* sv) { return static_cast<IV>(reinterpret_cast<uintptr_t>(SvRV(sv))); }

char* format_integer(char* end, SV* sv) {
  char* p = end;
  *p = '\0';
  bool negative = !SvIsUV(sv) && SvIVX(sv) < 0;
  // The magnitude of a negative is taken by unsigned subtraction, which is defined even for
  // IV_MIN, where signed negation overflows.
  UV u = SvIsUV(sv) ? SvUVX(sv) : negative ? 0u - static_cast<UV>(SvIVX(sv)) : static_cast<UV>(SvIVX(sv));
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  // Digits are written backwards from `end`: -42 yields '2', then '4', then '-', and the returned
  // pointer points at "-42".
  if (negative) *--p = '-';
  return p;
}

// Caches `len` bytes of text as the value's string form.
char* cache_string(SV* sv, const char* text, STRLEN len, svtype at_least) {
  if (SvTYPE(sv) < at_least) Zest_sv_upgrade(sv, at_least);
  // Copy-on-write text and an offset buffer are undone first, so the copy lands at the start of
  // the value's own buffer.
  if (SvIsCOW(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
  if (SvOOK(sv)) Zest_sv_backoff(sv);
  if (SvLEN(sv) < len + 1) {
    SvCUR(sv) = 0;
    Zest_sv_grow(sv, len + 1);
  }
  // len + 1 bytes are copied, so `text` must have a NUL at position len.
  memcpy(SvPVX(sv), text, len + 1);
  SvCUR(sv) = len;
  // The string flags are added beside any numeric flags, leaving the value valid under each view
  // it already had.
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  return SvPVX(sv);
}

}  // namespace

void Zest_report_uninit(const SV*) {
  if (!Zest_ckwarn(packWARN(WARN_UNINITIALIZED))) return;
  const char* desc = Zest_current_op_desc();
  // The " in <op>" suffix appears only when a current op description exists.
  Zest_warner(packWARN(WARN_UNINITIALIZED), "Use of uninitialized value%s%s%s", "", desc ? " in " : "",
              desc ? desc : "");
}

IV Zest_sv_2iv_flags(SV* sv, U32 flags) {
  if (!sv) return 0;
  // Get-magic runs only when the caller asks for it; the recursive calls below pass 0 so it never
  // runs twice.
  if ((flags & SVFL_GMAGIC) && SvGMAGICAL(sv)) Zest_mg_get(sv);
  if (SvROK(sv)) {
    // A reference with numeric overloading converts through the overloaded result; otherwise its
    // integer is the referent's address.
    if (SV* number = Zest_amagic_convert(sv, numer_amg, flags)) return Zest_sv_2iv_flags(number, 0);
    return address_iv(sv);
  }
  // A read-only undefined value warns and yields 0 without going through iuv_common, so nothing is
  // cached in it.
  if (SvREADONLY(sv) && !SvOK(sv)) {
    Zest_report_uninit(sv);
    return 0;
  }
  // A cached private integer is returned as is; otherwise iuv_common fills the slot, returning 0
  // for an undefined value.
  if (!SvIOKp(sv) && iuv_common(sv)) return 0;
  return SvIVX(sv);
}

UV Zest_sv_2uv_flags(SV* sv, U32 flags) {
  if (!sv) return 0;
  if ((flags & SVFL_GMAGIC) && SvGMAGICAL(sv)) Zest_mg_get(sv);
  if (SvROK(sv)) {
    if (SV* number = Zest_amagic_convert(sv, numer_amg, flags)) return Zest_sv_2uv_flags(number, 0);
    return static_cast<UV>(address_iv(sv));
  }
  if (SvREADONLY(sv) && !SvOK(sv)) {
    Zest_report_uninit(sv);
    return 0;
  }
  if (!SvIOKp(sv) && iuv_common(sv)) return 0;
  return SvUVX(sv);
}

NV Zest_sv_2nv_flags(SV* sv, U32 flags) {
  if (!sv) return 0.0;
  if ((flags & SVFL_GMAGIC) && SvGMAGICAL(sv)) Zest_mg_get(sv);
  if (SvROK(sv)) {
    if (SV* number = Zest_amagic_convert(sv, numer_amg, flags)) return Zest_sv_2nv_flags(number, 0);
    return static_cast<NV>(reinterpret_cast<uintptr_t>(SvRV(sv)));
  }
  if (SvREADONLY(sv) && !SvOK(sv)) {
    Zest_report_uninit(sv);
    return 0.0;
  }
  if (SvNOKp(sv)) return SvNVX(sv);
  svtype type = SvTYPE(sv);
  // Types below SVt_NV become SVt_NV, and string-bearing types below SVt_PVNV become SVt_PVNV, so
  // a float slot exists before it is written.
  if (type < SVt_NV)
    Zest_sv_upgrade(sv, SVt_NV);
  else if (type >= SVt_PV && type < SVt_PVNV)
    Zest_sv_upgrade(sv, SVt_PVNV);
  if (SvIOKp(sv)) {
    SvNVX(sv) = SvIsUV(sv) ? static_cast<NV>(SvUVX(sv)) : static_cast<NV>(SvIVX(sv));
    // The float view is public only when the integer it came from was public.
    SvFLAGS(sv) |= SVp_NOK | (SvIOK(sv) ? SVf_NOK : 0);
    return SvNVX(sv);
  }
  if (SvPOKp(sv)) {
    UV value = 0;
    int numtype = Zest_grok_number(SvPVX(sv), SvCUR(sv), &value);
    SvNVX(sv) = nv_from_parse(sv, numtype, value);
    if (numtype && !(numtype & IS_NUMBER_TRAILING)) {
      SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
    } else {
      not_a_number(sv);
      // Non-numeric text still caches its float, but only privately.
      SvFLAGS(sv) |= SVp_NOK;
    }
    return SvNVX(sv);
  }
  if (!ZS_localizing) Zest_report_uninit(sv);
  return 0.0;
}

// Returns its argument unchanged, with no conversion.
SV* Zest_sv_2num(SV* sv) { return sv; }

char* Zest_sv_2pv_flags(SV* sv, STRLEN* lenp, U32 flags) {
  // Shared empty buffer returned for a null or undefined value; callers must not write to it.
  static char empty[] = "";
  if (!sv) {
    if (lenp) *lenp = 0;
    return empty;
  }
  if ((flags & SVFL_GMAGIC) && SvGMAGICAL(sv)) Zest_mg_get(sv);
  if (SvPOKp(sv)) {
    if (lenp) *lenp = SvCUR(sv);
    return SvPVX(sv);
  }
  if (SvROK(sv)) {
    // Overloaded stringification wins; otherwise the text is built in a mortal, such as the
    // package name, '=', the reference type and the hex address, and is not cached in sv.
    if (SV* converted = Zest_amagic_convert(sv, string_amg, flags)) return Zest_sv_2pv_flags(converted, lenp, 0);
    SV* target = SvRV(sv);
    SV* text = Zest_sv_newmortal();
    if (!target) {
      Zest_sv_setpvn(text, "NULLREF", 7);
    } else {
      if (SvOBJECT(target)) {
        const char* name = Zest_hv_name(SvSTASH(target));
        Zest_sv_catpvf(text, "%s=", name ? name : "__ANON__");
      }
      Zest_sv_catpvf(text, "%s(0x%lx)", Zest_sv_reftype(target, false), (unsigned long)(uintptr_t)target);
    }
    if (lenp) *lenp = SvCUR(text);
    return SvPVX(text);
  }
  // The integer form is used when the integer is public or there is no float: 3.5 has a private
  // integer and a float, so it is printed as a float.
  if (SvIOKp(sv) && (SvIOK(sv) || !SvNOKp(sv))) {
    char buf[16];
    char* start = format_integer(buf + sizeof buf - 1, sv);
    STRLEN len = buf + sizeof buf - 1 - start;
    char* pv = cache_string(sv, start, len, SvTYPE(sv) == SVt_NV ? SVt_PVNV : SVt_PVIV);
    if (lenp) *lenp = len;
    return pv;
  }
  if (SvNOKp(sv)) {
    char buf[40];
    NV nv = SvNVX(sv);
    // Both 0.0 and -0.0 compare equal to zero and print as "0".
    if (nv == 0.0)
      strcpy(buf, "0");
    else if (std::isinf(nv))
      strcpy(buf, nv < 0 ? "-Inf" : "Inf");
    else if (std::isnan(nv))
      strcpy(buf, "NaN");
    else {
      // errno is saved and restored so formatting cannot change it for the caller.
      int saved_errno = errno;
      snprintf(buf, sizeof buf, "%.15g", nv);
      errno = saved_errno;
    }
    STRLEN len = strlen(buf);
    char* pv = cache_string(sv, buf, len, SVt_PVNV);
    if (lenp) *lenp = len;
    return pv;
  }
  // A glob stringifies to its full name with a leading "*", held in a mortal and not cached.
  if (isGV_with_GP(sv)) {
    SV* text = Zest_sv_newmortal();
    Zest_gv_efullname4(text, static_cast<GV*>(sv), "*", true);
    if (lenp) *lenp = SvCUR(text);
    return SvPVX(text);
  }
  if (!ZS_localizing) Zest_report_uninit(sv);
  if (lenp) *lenp = 0;
  // Callers passing SVFL_UNDEF_RETURNS_NULL can tell undefined from empty.
  if (flags & SVFL_UNDEF_RETURNS_NULL) return nullptr;
  if (SvTYPE(sv) < SVt_PV && !SvREADONLY(sv)) Zest_sv_upgrade(sv, SVt_PV);
  return empty;
}

bool Zest_sv_2bool_flags(SV* sv, U32 flags) {
  if (!sv) return false;
  if ((flags & SVFL_GMAGIC) && SvGMAGICAL(sv)) Zest_mg_get(sv);
  if (!SvOK(sv)) return false;
  if (SvROK(sv)) {
    if (SV* truth = Zest_amagic_convert(sv, bool__amg, flags)) return Zest_sv_2bool_flags(truth, 0);
    return true;
  }
  // A string is false only when it is empty or exactly "0"; "0.0" and "00" are true.
  if (SvPOKp(sv)) return SvCUR(sv) > 1 || (SvCUR(sv) == 1 && *SvPVX(sv) != '0');
  if (SvIOKp(sv)) return SvIVX(sv) != 0;
  if (SvNOKp(sv)) return SvNVX(sv) != 0.0;
  return false;
}

int Zest_looks_like_number(SV* sv) {
  if (SvPOKp(sv)) return Zest_grok_number(SvPVX(sv), SvCUR(sv), nullptr);
  // Without a string, any numeric flag, public or private, counts as a number.
  return (SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK)) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Increment and decrement

namespace {

bool has_valid_integer(U32 flags) {
  // A private integer alongside a private float does not count: 3.5 after conversion is stepped as
  // a float, not as 3.
  return (flags & SVf_IOK) || (flags & (SVp_IOK | SVp_NOK)) == SVp_IOK;
}

bool not_incrementable(SV* sv) { return SvTYPE(sv) >= SVt_PVAV || SvTYPE(sv) == SVt_PVGV; }

// A reference is replaced by its referent's address as a plain integer, so stepping it changes
// that number; read-only values croak.
void prepare_step(SV* sv) {
  if (!SvTHINKFIRST(sv)) return;
  if (SvREADONLY(sv)) Zest_croak_no_modify();
  if (SvROK(sv)) {
    IV address = address_iv(sv);
    Zest_sv_unref_flags(sv, 0);
    Zest_sv_setiv(sv, address);
    return;
  }
  Zest_sv_force_normal_flags(sv, 0);
}

void integer_only(SV* sv) {
  // The SVf_OK bits and UTF-8 are cleared, so stale string and float views no longer count once
  // the integer is stepped.
  SvFLAGS(sv) &= ~(SVf_OK | SVf_UTF8);
  SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
}

void increment_integer(SV* sv) {
  if (SvIsUV(sv)) {
    if (SvUVX(sv) == UV_MAX) {
      // Stepping past UV_MAX switches to a float; stepping past IV_MAX switches to an unsigned
      // integer.
      Zest_sv_setnv(sv, static_cast<NV>(UV_MAX) + 1.0);
    } else {
      integer_only(sv);
      ++SvUVX(sv);
    }
  } else if (SvIVX(sv) == IV_MAX) {
    Zest_sv_setuv(sv, static_cast<UV>(IV_MAX) + 1);
  } else {
    integer_only(sv);
    ++SvIVX(sv);
  }
}

void decrement_integer(SV* sv) {
  if (SvIsUV(sv)) {
    // Unsigned zero becomes signed -1.
    if (SvUVX(sv) == 0) {
      integer_only(sv);
      SvFLAGS(sv) &= ~SVf_IVisUV;
      SvIVX(sv) = -1;
    } else {
      integer_only(sv);
      SvFLAGS(sv) |= SVf_IVisUV;
      --SvUVX(sv);
      // Once the value fits in an IV it goes back to signed: IV_MAX + 1 minus one is IV_MAX,
      // stored signed.
      if (SvUVX(sv) <= static_cast<UV>(IV_MAX)) SvFLAGS(sv) &= ~SVf_IVisUV;
    }
  } else if (SvIVX(sv) == IV_MIN) {
    // Below IV_MIN the value continues as a float.
    Zest_sv_setnv(sv, static_cast<NV>(IV_MIN) - 1.0);
  } else {
    integer_only(sv);
    --SvIVX(sv);
  }
}

void step_float(SV* sv, int delta) {
  NV was = SvNVX(sv);
  // Infinity and NaN are stepped without a warning.
  if (!std::isinf(was) && !std::isnan(was)) {
    if (delta > 0 && was >= kTwoTo53)
      Zest_ck_warner(packWARN(WARN_IMPRECISION), "Lost precision when incrementing %f by 1", was);
    if (delta < 0 && was <= -kTwoTo53)
      Zest_ck_warner(packWARN(WARN_IMPRECISION), "Lost precision when decrementing %f by 1", was);
  }
  // After stepping, the float is the only valid view.
  SvFLAGS(sv) &= ~(SVf_OK | SVf_UTF8);
  SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
  SvNVX(sv) = was + delta;
}

// Letters followed by digits: the string is incremented in place.
bool is_magic_increment_string(SV* sv) {
  const char* d = SvPVX(sv);
  const char* end = d + SvCUR(sv);
  while (d < end && ((*d >= 'a' && *d <= 'z') || (*d >= 'A' && *d <= 'Z'))) ++d;
  while (d < end && *d >= '0' && *d <= '9') ++d;
  // The whole string must be letters followed by digits: "a9" and "99" match, "9a" does not.
  return d == end;
}

void magic_increment(SV* sv) {
  // The numeric views are dropped, so the result is a string only.
  SvFLAGS(sv) &= ~(SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_IVisUV);
  char* start = SvPVX(sv);
  char* d = start + SvCUR(sv) - 1;
  while (d >= start) {
    if (*d >= '0' && *d <= '9') {
      // A digit past '9' becomes '0' and carries left; a letter past 'z' or 'Z' wraps back 26
      // places and carries: "Az" becomes "Ba" and "a9" becomes "b0".
      if (++*d <= '9') return;
      *d-- = '0';
    } else {
      ++*d;
      if ((*d >= 'a' && *d <= 'z') || (*d >= 'A' && *d <= 'Z')) return;
      *d-- -= 'z' - 'a' + 1;
    }
  }
  // The carry left the first character: the string grows by one.
  start = Zest_sv_grow(sv, SvCUR(sv) + 2);
  ++SvCUR(sv);
  // After CUR grows, moving CUR bytes shifts the old text and its NUL right by one.
  memmove(start + 1, start, SvCUR(sv));
  // The new first character is '1' before a digit, or a copy of the wrapped first letter: "99"
  // becomes "100" and "zz" becomes "aaa".
  start[0] = (start[1] >= '0' && start[1] <= '9') ? '1' : start[1];
}

}  // namespace

void Zest_sv_inc_nomg(SV* sv) {
  if (!sv) return;
  prepare_step(sv);
  U32 flags = SvFLAGS(sv);
  // A private-only float first gets its integer view, so 5.0 gains a public integer and is stepped
  // exactly.
  if ((flags & (SVp_NOK | SVp_IOK)) == SVp_NOK) {
    Zest_sv_2iv_flags(sv, 0);
    flags = SvFLAGS(sv);
  }
  if (has_valid_integer(flags)) {
    increment_integer(sv);
    return;
  }
  if (flags & SVp_NOK) {
    step_float(sv, 1);
    return;
  }
  if (not_incrementable(sv)) Zest_croak_no_modify();
  // Undefined or empty becomes 1.
  if (!(flags & SVp_POK) || SvCUR(sv) == 0) {
    Zest_sv_setiv(sv, 1);
    return;
  }
  if (is_magic_increment_string(sv)) {
    magic_increment(sv);
    return;
  }
  int numtype = Zest_grok_number_flags(SvPVX(sv), SvCUR(sv), nullptr, GROK_SCAN_TRAILING);
  // Numeric text whose integer view is public is stepped as an integer; "1.5" leaves only a
  // private integer and falls through to 2.5.
  if (numtype && !(numtype & IS_NUMBER_INFINITY)) {
    Zest_sv_2iv_flags(sv, 0);
    if (SvIOK(sv)) {
      increment_integer(sv);
      return;
    }
  }
  // The warning is only for text that is not numeric at all.
  if (!numtype && Zest_ckwarn(packWARN(WARN_NUMERIC))) {
    char shown[80];
    display_argument(sv, shown, sizeof shown);
    Zest_warner(packWARN(WARN_NUMERIC), "Argument \"%s\" treated as 0 in increment (++)", shown);
  }
  Zest_sv_setnv(sv, Zest_my_atof(SvPVX(sv)) + 1.0);
}

void Zest_sv_inc(SV* sv) {
  if (!sv) return;
  // Get-magic runs exactly once before the in-place step.
  SvGETMAGIC(sv);
  Zest_sv_inc_nomg(sv);
}

void Zest_sv_dec_nomg(SV* sv) {
  if (!sv) return;
  prepare_step(sv);
  U32 flags = SvFLAGS(sv);
  if ((flags & (SVp_NOK | SVp_IOK)) == SVp_NOK) {
    Zest_sv_2iv_flags(sv, 0);
    flags = SvFLAGS(sv);
  }
  if (has_valid_integer(flags)) {
    decrement_integer(sv);
    return;
  }
  if (flags & SVp_NOK) {
    step_float(sv, -1);
    return;
  }
  if (not_incrementable(sv)) Zest_croak_no_modify();
  // Undefined or empty becomes -1; decrement has no letter-string stepping and no warning, so "aa"
  // becomes -1.
  if (!(flags & SVp_POK) || SvCUR(sv) == 0) {
    Zest_sv_setiv(sv, -1);
    return;
  }
  int numtype = Zest_grok_number_flags(SvPVX(sv), SvCUR(sv), nullptr, GROK_SCAN_TRAILING);
  if (numtype && !(numtype & IS_NUMBER_INFINITY)) {
    Zest_sv_2iv_flags(sv, 0);
    if (SvIOK(sv)) {
      decrement_integer(sv);
      return;
    }
  }
  Zest_sv_setnv(sv, Zest_my_atof(SvPVX(sv)) - 1.0);
}

void Zest_sv_dec(SV* sv) {
  if (!sv) return;
  SvGETMAGIC(sv);
  Zest_sv_dec_nomg(sv);
}

// ---------------------------------------------------------------------------
// Equality and comparison

namespace {

const char* string_of(SV* sv, STRLEN* len, U32 flags) {
  if (!sv) {
    *len = 0;
    return "";
  }
  // Only the get-magic bit is passed on, so an undefined value gives a pointer that is turned into
  // an empty string.
  const char* pv = Zest_sv_2pv_flags(sv, len, flags & SVFL_GMAGIC);
  return pv ? pv : "";
}

// Compares a byte string (as Latin-1 characters) with a UTF-8 string.
int bytes_cmp_utf8(const char* b, STRLEN blen, const char* u, STRLEN ulen) {
  int c = Zest_bytes_cmp_utf8(reinterpret_cast<const U8*>(b), blen, reinterpret_cast<const U8*>(u), ulen);
  // The result is reduced to -1, 0 or 1.
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

bool Zest_sv_eq_flags(SV* a, SV* b, U32 flags) {
  STRLEN alen, blen;
  SV* copy = nullptr;
  if ((flags & SVFL_GMAGIC) && a == b && a && SvGMAGICAL(a)) b = copy = Zest_sv_mortalcopy_flags(a, SVFL_GMAGIC);
  const char* apv = string_of(a, &alen, flags);
  const char* bpv = string_of(b, &blen, copy ? 0 : flags);
  bool autf8 = a && SvUTF8(a);
  bool butf8 = b && SvUTF8(b);
  if (autf8 != butf8) {
    // With mixed encodings the byte side is read as Latin-1 characters and compared with the UTF-8
    // side.
    if (autf8) return bytes_cmp_utf8(bpv, blen, apv, alen) == 0;
    return bytes_cmp_utf8(apv, alen, bpv, blen) == 0;
  }
  return alen == blen && memcmp(apv, bpv, alen) == 0;
}

I32 Zest_sv_cmp_flags(SV* a, SV* b, U32 flags) {
  STRLEN alen, blen;
  SV* copy = nullptr;
  if ((flags & SVFL_GMAGIC) && a == b && a && SvGMAGICAL(a)) b = copy = Zest_sv_mortalcopy_flags(a, SVFL_GMAGIC);
  const char* apv = string_of(a, &alen, flags);
  const char* bpv = string_of(b, &blen, copy ? 0 : flags);
  bool autf8 = a && SvUTF8(a);
  bool butf8 = b && SvUTF8(b);
  if (autf8 != butf8) {
    // The operands were swapped for the helper, so its result is negated.
    if (autf8) return -bytes_cmp_utf8(bpv, blen, apv, alen);
    return bytes_cmp_utf8(apv, alen, bpv, blen);
  }
  // The common prefix is compared bytewise, then the shorter string sorts first: "ab" is less than
  // "abc".
  int c = memcmp(apv, bpv, alen < blen ? alen : blen);
  if (c) return c < 0 ? -1 : 1;
  return alen == blen ? 0 : (alen < blen ? -1 : 1);
}
