// Version objects: the syntax check, the parser, conversion of values,
// the printed forms and the comparison.
#include "format/version.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "runtime/errors.h"
#include "values/av.h"
#include "values/mg.h"
#include "values/stash.h"

namespace {

// The magic type looked up on a value to find the literal text it was written with, read from
// mg_ptr and mg_len.
constexpr char ZEST_MAGIC_vstring = 'V';

// ASCII-only tests that do not depend on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A character that ends a version.
bool ends_version(char c) { return c == '\0' || c == ';' || c == '{' || c == '}' || is_space(c); }

const char* const kRequireThreeParts = "Invalid version format (dotted-decimal versions require at least three parts)";

// Scans the dotted-decimal form from `d`; returns the end, or null with *error set.
const char* scan_dotted(const char* d, bool strict, const char** error, int* saw_decimal, bool* alpha) {
  // A lone "0" is allowed as a first part; "01" is refused only in strict mode.
  if (strict && d[0] == '0' && is_digit(d[1])) {
    *error = "Invalid version format (no leading zeros)";
    return nullptr;
  }
  while (is_digit(*d)) ++d;
  // With no dot after the first part, non-strict mode accepts it as it stands (the text after "v"
  // in "v1"), while strict mode requires more parts.
  if (*d != '.') {
    if (strict) {
      *error = kRequireThreeParts;
      return nullptr;
    }
    return d;
  }
  // saw_decimal counts every dot seen, so "v1.2.3" leaves it at 2.
  ++*saw_decimal;
  ++d;
  int groups = 0;
  while (is_digit(*d)) {
    ++groups;
    // The digit count starts again for each group, so the three-digit limit applies per part.
    for (int digits = 0; is_digit(*d); ++d)
      if (strict && ++digits > 3) {
        *error = "Invalid version format (maximum 3 digits between decimals)";
        return nullptr;
      }
    if (*d == '_') {
      if (strict) {
        *error = "Invalid version format (no underscores)";
        return nullptr;
      }
      // Only one underscore is allowed, and no dot may follow it, so "1.2_3" passes non-strict
      // mode while "1.2_3_4" and "1.2_3.4" fail.
      if (*alpha) {
        *error = "Invalid version format (multiple underscores)";
        return nullptr;
      }
      *alpha = true;
      ++d;
    } else if (*d == '.') {
      if (*alpha) {
        *error = "Invalid version format (underscores before decimal)";
        return nullptr;
      }
      ++*saw_decimal;
      ++d;
    } else {
      break;
    }
  }
  // groups counts the parts after the first dot: "v1.2.3" gives 2 and passes, "v1.2" gives 1 and
  // fails in strict mode.
  if (strict && groups < 2) {
    *error = kRequireThreeParts;
    return nullptr;
  }
  return d;
}

enum class Decimal { Done, Dotted, Failed };

// Scans the decimal form; Dotted when a second '.' makes it dotted-decimal.
Decimal scan_decimal(const char* s, bool strict, const char** error, const char** end, int* saw_decimal, int* width,
                     bool* alpha) {
  const char* d = s;
  if (strict && *d == '.') {
    *error = "Invalid version format (0 before decimal required)";
    return Decimal::Failed;
  }
  if (strict && d[0] == '0' && is_digit(d[1])) {
    *error = "Invalid version format (no leading zeros)";
    return Decimal::Failed;
  }
  // A negative version fails in both modes.
  if (*d == '-') {
    *error = "Invalid version format (negative version number)";
    return Decimal::Failed;
  }
  while (is_digit(*d)) ++d;
  if (*d == '.') {
    ++*saw_decimal;
    ++d;
  } else if (ends_version(*d)) {
    if (d == s) {
      *error = "Invalid version format (version required)";
      return Decimal::Failed;
    }
    *end = d;
    return Decimal::Done;
  } else if (d == s) {
    *error = "Invalid version format (non-numeric data)";
    return Decimal::Failed;
  } else if (*d == '_') {
    *error = strict ? "Invalid version format (no underscores)"
             : is_digit(d[1]) ? "Invalid version format (alpha without decimal)"
                              : "Invalid version format (misplaced underscore)";
    return Decimal::Failed;
  } else {
    *error = "Invalid version format (non-numeric data)";
    return Decimal::Failed;
  }
  // Non-strict mode accepts a trailing dot such as "5." at the end of the version; otherwise a
  // digit must follow the dot.
  if (!is_digit(*d) && (strict || !ends_version(*d))) {
    *error = "Invalid version format (fractional part required)";
    return Decimal::Failed;
  }
  for (int digits = 0; is_digit(*d);) {
    ++d;
    ++digits;
    // A second dot, as in "1.2.3", hands the text to the dotted-decimal scanner in non-strict
    // mode.
    if (*d == '.' && is_digit(d[-1])) {
      if (*alpha) {
        *error = "Invalid version format (underscores before decimal)";
        return Decimal::Failed;
      }
      if (strict) {
        *error = "Invalid version format (dotted-decimal versions must begin with 'v')";
        return Decimal::Failed;
      }
      return Decimal::Dotted;
    }
    // width keeps the number of fractional digits before the underscore: for "1.23_4" it becomes
    // 2, and the underscore is then stepped over.
    if (*d == '_') {
      if (strict) {
        *error = "Invalid version format (no underscores)";
        return Decimal::Failed;
      }
      if (*alpha) {
        *error = "Invalid version format (multiple underscores)";
        return Decimal::Failed;
      }
      if (!is_digit(d[1])) {
        *error = "Invalid version format (misplaced underscore)";
        return Decimal::Failed;
      }
      *width = digits;
      *alpha = true;
      ++d;
    }
  }
  *end = d;
  return Decimal::Done;
}

// The hash is blessed into "version", creating that package if needed, and the reference is copied
// into rv, so rv ends up holding the only reference.
HV* new_version_hash(SV* rv) {
  HV* hv = Zest_newHV();
  SvFLAGS(hv) |= SVphv_SHAREKEYS;
  SV* ref = Zest_newRV_noinc(hv);
  Zest_sv_bless(ref, Zest_gv_stashpvn("version", 7, GV_ADD));
  Zest_sv_setsv(rv, ref);
  SvREFCNT_dec(ref);
  return hv;
}

void store(HV* hv, const char* key, SV* value) { Zest_hv_store(hv, key, static_cast<I32>(strlen(key)), value, 0); }

// There is no check for a missing key here; callers first pass the hash through Zest_vverify,
// which requires "version" to hold an array reference.
AV* components(HV* hv) { return static_cast<AV*>(SvRV(*Zest_hv_fetch(hv, "version", 7, false))); }

// A missing element reads as 0, which the comparison and printing code depend on when arrays
// differ in length.
IV component(AV* av, ptrdiff_t i) {
  SV** svp = Zest_av_fetch(av, i, false);
  return svp ? SvIV(*svp) : 0;
}

HV* verified(SV* vs) {
  HV* hv = Zest_vverify(vs);
  if (!hv) Zest_croak("%s", "Invalid version object");
  return hv;
}

// One component from the digits s..end: a decimal fraction counts its
// first digit 100; otherwise an ordinary integer.  Sets *overflow.
I32 read_component(const char* s, const char* end, bool fraction, bool* overflow) {
  long long value = 0;
  if (fraction) {
    long long weight = 100;
    // Fraction digits are weighted 100, 10, 1 and any further digit is ignored: "5" gives 500,
    // "05" gives 50, "23_4" gives 234.
    for (; s < end && weight > 0; ++s) {
      if (*s == '_') continue;
      value += (*s - '0') * weight;
      weight /= 10;
    }
    if (value > VERSION_MAX) {
      Zest_ck_warner(packWARN(WARN_OVERFLOW), "Integer overflow in version %d", VERSION_MAX);
      *overflow = true;
      return VERSION_MAX;
    }
    return static_cast<I32>(value);
  }
  long long weight = 1;
  // Integers are read right to left so that leading zeros add nothing; once weight exceeds
  // VERSION_MAX, any nonzero digit is an overflow.
  for (const char* p = end; p-- > s;) {
    if (*p == '_') continue;
    const int digit = *p - '0';
    if (digit && weight > VERSION_MAX) value = static_cast<long long>(VERSION_MAX) + 1;
    else value += digit * weight;
    if (value > VERSION_MAX) {
      Zest_ck_warner(packWARN(WARN_OVERFLOW), "%s", "Integer overflow in version");
      *overflow = true;
      return VERSION_MAX;
    }
    // weight stops growing once it passes VERSION_MAX, which keeps the multiplication from
    // overflowing.
    if (weight <= VERSION_MAX) weight *= 10;
  }
  return static_cast<I32>(value);
}

}  // namespace

// Only checks the syntax; on success it returns the end of the version and fills the outputs
// given, and on failure it returns s and sets only *errstr.
const char* Zest_prescan_version(const char* s, bool strict, const char** errstr, bool* sqv, int* ssaw_decimal,
                                 int* swidth, bool* salpha) {
  // A caller can ask for the dotted-decimal reading through *sqv; a leading "v" always forces it.
  bool qv = sqv && *sqv;
  int saw_decimal = 0;
  int width = 3;
  bool alpha = false;
  const char* error = nullptr;
  const char* d = nullptr;
  if (*s == 'v') {
    if (!is_digit(s[1])) {
      error = kRequireThreeParts;
    } else {
      qv = true;
      d = scan_dotted(s + 1, strict, &error, &saw_decimal, &alpha);
    }
  } else if (qv && is_digit(*s)) {
    d = scan_dotted(s, strict, &error, &saw_decimal, &alpha);
  } else {
    switch (scan_decimal(s, strict, &error, &d, &saw_decimal, &width, &alpha)) {
      case Decimal::Done:
        break;
      case Decimal::Failed:
        d = nullptr;
        break;
      // The decimal scan already counted dots and may have changed width, so both are reset before
      // the dotted rescan from the start.
      case Decimal::Dotted:
        qv = true;
        saw_decimal = 0;
        width = 3;
        d = scan_dotted(s, strict, &error, &saw_decimal, &alpha);
        break;
    }
  }
  if (d) {
    while (is_space(*d)) ++d;
    if (!is_digit(*d) && !ends_version(*d)) {
      error = "Invalid version format (non-numeric data)";
    } else if (saw_decimal > 1 && d > s && d[-1] == '.') {
      error = "Invalid version format (trailing decimal)";
    }
  }
  if (error) {
    if (errstr) *errstr = error;
    // On error, the optional outputs other than *errstr keep whatever the caller stored in them.
    return s;
  }
  if (errstr) *errstr = nullptr;
  if (sqv) *sqv = qv;
  if (ssaw_decimal) *ssaw_decimal = saw_decimal;
  if (swidth) *swidth = width;
  if (salpha) *salpha = alpha;
  return d;
}

const char* Zest_scan_version(const char* s, SV* rv, bool qv) {
  while (is_space(*s)) ++s;
  const char* error = nullptr;
  int saw_decimal = 0;
  int width = 3;
  bool alpha = false;
  const char* last = Zest_prescan_version(s, false, &error, &qv, &saw_decimal, &width, &alpha);
  // Text starting with "undef" is let through: it yields no components and the version 0, and
  // those five letters are skipped before returning.
  if (error && strncmp(s, "undef", 5) != 0) Zest_croak("%s", error);

  const char* start = s;
  // The components start after any "v", but start still points at the "v" so that "original"
  // includes it.
  if (*s == 'v') ++s;
  HV* hv = new_version_hash(rv);
  if (qv) store(hv, "qv", Zest_newSViv(1));
  if (alpha) store(hv, "alpha", Zest_newSViv(1));
  // width is stored only when an underscore cut a decimal fraction short of three digits.
  if (!qv && width < 3) store(hv, "width", Zest_newSViv(width));

  // Owned by the object at once, so that a fatal warning leaks nothing.
  AV* av = Zest_newAV();
  store(hv, "version", Zest_newRV_noinc(av));
  bool overflow = false;
  const char* pos = s;
  while (is_digit(*pos) || *pos == '_') ++pos;
  if (!is_alpha(*pos)) {
    for (;;) {
      // Only a plain decimal with a single dot is read in three-digit fraction chunks after its
      // integer part: "1.002003" gives (1, 2, 3), and "5.30" gives (5, 300).
      const bool fraction = !qv && s > start && saw_decimal == 1;
      Zest_av_push(av, Zest_newSViv(read_component(s, pos, fraction, &overflow)));
      if (overflow) {
        // After an overflow, the rest of the version as found by the prescan is treated as
        // consumed.
        s = last;
        break;
      }
      if (*pos == '.') {
        ++pos;
        // Leading zeros of a dotted part are skipped, but its last digit is kept, so ".007" reads
        // as 7 and ".0" as 0.
        if (qv)
          while (*pos == '0' && is_digit(pos[1])) ++pos;
        s = pos;
      } else if ((*pos == '_' || *pos == ',') && is_digit(pos[1])) {
        s = ++pos;
      } else if (is_digit(*pos)) {
        s = pos;
      } else {
        s = pos;
        break;
      }
      if (qv) {
        while (is_digit(*pos) || *pos == '_') ++pos;
      } else {
        for (int digits = 0; (is_digit(*pos) || *pos == '_') && digits < 3; ++pos)
          if (*pos != '_') ++digits;
      }
    }
  }
  // av_len is the last index, so a dotted version is padded to three components: "v1" becomes (1,
  // 0, 0).
  if (qv)
    while (Zest_av_len(av) < 2) Zest_av_push(av, Zest_newSViv(0));

  SV* original;
  if (overflow) {
    original = Zest_newSVpvn("v.Inf", 5);
    store(hv, "vinf", Zest_newSViv(1));
  } else if (s > start) {
    original = Zest_newSVpvn(start, s - start);
    // A dotted reading of text with one dot and no "v" gets one in its stored form: "1.2" read as
    // dotted is kept as "v1.2".
    if (qv && saw_decimal == 1 && *start != 'v') Zest_sv_insert_flags(original, 0, 0, "v", 1, 0);
  } else {
    original = Zest_newSVpvn("0", 1);
    Zest_av_push(av, Zest_newSViv(0));
  }
  store(hv, "original", original);
  if (strncmp(s, "undef", 5) == 0) s += 5;
  return s;
}

SV* Zest_upg_version(SV* ver, bool qv) {
  SV* text;
  // An unsigned value above VERSION_MAX is replaced by a fixed largest version, with a warning.
  if (SvIOK(ver) && SvIsUV(ver) && SvUVX(ver) > static_cast<UV>(VERSION_MAX)) {
    Zest_ck_warner(packWARN(WARN_OVERFLOW), "Integer overflow in version %d", VERSION_MAX);
    text = Zest_newSVpvn("2147483647", 10);
  } else if (SvIOK(ver)) {
    char digits[16];
    const int len = SvIsUV(ver) ? snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(SvUVX(ver)))
                                : snprintf(digits, sizeof digits, "%d", static_cast<int>(SvIVX(ver)));
    text = Zest_newSVpvn(digits, len);
  } else if (SvNOK(ver) && !(SvPOK(ver) && SvCUR(ver) == 3)) {
    // Sized from the value itself: a huge magnitude of either sign fits.
    const NV nv = SvNVX(ver);
    // %.9f is trimmed of trailing zeros and a trailing dot: 1.5 becomes "1.5" and 2.0 becomes "2".
    const int needed = snprintf(nullptr, 0, "%.9f", nv);
    text = Zest_newSV(needed + 1);
    char* buf = SvPVX(text);
    snprintf(buf, needed + 1, "%.9f", nv);
    STRLEN len = needed;
    if (memchr(buf, '.', len)) {
      while (len > 0 && buf[len - 1] == '0') --len;
      if (len > 0 && buf[len - 1] == '.') --len;
    }
    buf[len] = '\0';
    SvCUR(text) = len;
    SvFLAGS(text) |= SVf_POK | SVp_POK;
  } else if (MAGIC* mg = SvMAGICAL(ver) ? Zest_mg_find(ver, ZEST_MAGIC_vstring) : nullptr) {
    text = Zest_newSVpvn(mg->mg_ptr, mg->mg_len);
    qv = true;
  } else if (SvPOK(ver)) {
    text = Zest_newSVpvn(SvPVX(ver), SvCUR(ver));
  } else {
    Zest_croak("%s", "Invalid version format (non-numeric data)");
  }
  // The text is a separate temporary copy because Zest_scan_version overwrites ver with the new
  // reference while it is still reading the text.
  Zest_sv_2mortal(text);
  const char* version = SvPVX(text);
  const char* rest = Zest_scan_version(version, ver, qv);
  // Anything after the version is reported, not parsed.
  if (*rest)
    Zest_ck_warner(packWARN(WARN_MISC), "Version string '%s' contains invalid data; ignoring: '%s'", version, rest);
  return ver;
}

SV* Zest_new_version(SV* ver) {
  // A temporary until it is complete, so that a parse error leaks nothing;
  // the caller gets a count of its own.
  SV* rv = Zest_sv_2mortal(Zest_newSV(0));
  // A version object is copied deeply: the flag keys, "original" and each component as a new
  // integer, so the copy shares no values with its source.
  if (HV* from = Zest_vverify(ver)) {
    HV* hv = new_version_hash(rv);
    for (const char* key : {"qv", "alpha", "width", "original"}) {
      SV** svp = Zest_hv_fetch(from, key, static_cast<I32>(strlen(key)), false);
      if (svp) store(hv, key, Zest_newSVsv(*svp));
    }
    AV* source = components(from);
    AV* av = Zest_newAV();
    store(hv, "version", Zest_newRV_noinc(av));
    for (ptrdiff_t i = 0; i <= Zest_av_len(source); ++i) Zest_av_push(av, Zest_newSViv(component(source, i)));
    return SvREFCNT_inc(rv);
  }
  if (MAGIC* mg = SvMAGICAL(ver) ? Zest_mg_find(ver, ZEST_MAGIC_vstring) : nullptr) {
    const char* literal = mg->mg_ptr;
    const STRLEN len = mg->mg_len;
    // A literal starting with a digit gets a "v" so that it is read as dotted decimal.
    if (len > 0 && is_digit(literal[0])) Zest_sv_setpvn(rv, "v", 1);
    else Zest_sv_setpvn(rv, "", 0);
    // The first underscore is dropped: a literal "1.2_3" is rebuilt as "v1.23".
    const char* underscore = static_cast<const char*>(memchr(literal, '_', len));
    if (underscore) {
      Zest_sv_catpvn(rv, literal, underscore - literal);
      Zest_sv_catpvn(rv, underscore + 1, len - (underscore - literal) - 1);
    } else {
      Zest_sv_catpvn(rv, literal, len);
    }
  } else {
    Zest_sv_setsv(rv, ver);
  }
  Zest_upg_version(rv, false);
  return SvREFCNT_inc(rv);
}

// Accepts either a reference to the hash or the hash itself.
HV* Zest_vverify(SV* vs) {
  if (!vs) return nullptr;
  if (SvROK(vs)) vs = SvRV(vs);
  if (SvTYPE(vs) != SVt_PVHV) return nullptr;
  HV* hv = static_cast<HV*>(vs);
  SV** svp = Zest_hv_fetch(hv, "version", 7, false);
  if (svp && SvROK(*svp) && SvTYPE(SvRV(*svp)) == SVt_PVAV) return hv;
  return nullptr;
}

SV* Zest_vnumify(SV* vs) {
  HV* hv = verified(vs);
  if (Zest_hv_exists(hv, "alpha", 5)) Zest_ck_warner(packWARN(WARN_NUMERIC), "%s", "alpha->numify() is lossy");
  AV* av = components(hv);
  const ptrdiff_t last = Zest_av_len(av);
  if (last < 0) return Zest_newSVpvn("0", 1);
  const long long first = component(av, 0);
  SV* sv = Zest_newSVpvn("", 0);
  // The first component is printed without its sign, and each later one in three digits: (1, 2, 3)
  // gives "1.002003", and (5) gives "5.000".
  Zest_sv_catpvf(sv, "%lld.", first < 0 ? -first : first);
  for (ptrdiff_t i = 1; i <= last; ++i) Zest_sv_catpvf(sv, "%03d", static_cast<int>(component(av, i)));
  if (last == 0) Zest_sv_catpvn(sv, "000", 3);
  return sv;
}

SV* Zest_vnormal(SV* vs) {
  AV* av = components(verified(vs));
  const ptrdiff_t last = Zest_av_len(av);
  if (last < 0) return Zest_newSVpvn("", 0);
  SV* sv = Zest_newSVpvn("", 0);
  Zest_sv_catpvf(sv, "v%d", static_cast<int>(component(av, 0)));
  for (ptrdiff_t i = 1; i <= last; ++i) Zest_sv_catpvf(sv, ".%d", static_cast<int>(component(av, i)));
  // Padded to three parts: (1, 2) gives "v1.2.0".
  for (ptrdiff_t i = last; i < 2; ++i) Zest_sv_catpvn(sv, ".0", 2);
  return sv;
}

SV* Zest_vstringify(SV* vs) {
  HV* hv = verified(vs);
  // A stored "original" that is not a string gives an undefined value rather than a printed form.
  if (SV** svp = Zest_hv_fetch(hv, "original", 8, false)) return SvPOK(*svp) ? Zest_newSVsv(*svp) : Zest_newSV(0);
  return Zest_hv_exists(hv, "qv", 2) ? Zest_vnormal(vs) : Zest_vnumify(vs);
}

int Zest_vcmp(SV* lhs, SV* rhs) {
  AV* left = components(verified(lhs));
  AV* right = components(verified(rhs));
  const ptrdiff_t l = Zest_av_len(left);
  const ptrdiff_t r = Zest_av_len(right);
  const ptrdiff_t common = l < r ? l : r;
  for (ptrdiff_t i = 0; i <= common; ++i) {
    const IV a = component(left, i);
    const IV b = component(right, i);
    if (a != b) return a < b ? -1 : 1;
  }
  // Trailing components count only when they are nonzero, so (1, 2) equals (1, 2, 0) and (1, 2, 1)
  // is greater than (1, 2).
  for (ptrdiff_t i = common + 1; i <= l; ++i)
    if (component(left, i) != 0) return 1;
  for (ptrdiff_t i = common + 1; i <= r; ++i)
    if (component(right, i) != 0) return -1;
  return 0;
}

void Zest_require_version(SV* required, SV* running, bool from_no) {
  // A required value that is not yet a version is converted on a temporary copy, while running is
  // converted in place.
  SV* req = Zest_vverify(required) ? required : Zest_sv_2mortal(Zest_new_version(required));
  if (!Zest_vverify(running)) Zest_upg_version(running, false);
  const int order = Zest_vcmp(req, running);
  SV* wanted = Zest_sv_2mortal(Zest_vnormal(req));
  SV* have = Zest_sv_2mortal(Zest_vnormal(running));
  if (from_no) {
    // For "no" the check is reversed: it fails when the running version is at least the required
    // one.
    if (order <= 0) Zest_croak("Zests since %s too modern--this is %s, stopped", SvPV_nolen(wanted), SvPV_nolen(have));
    return;
  }
  if (order <= 0) return;
  HV* hv = Zest_vverify(req);
  AV* av = components(hv);
  SV** original = Zest_hv_fetch(hv, "original", 8, false);
  // The hint is given only for a plain decimal requirement with a first component of at most 5 and
  // no ".0" in its text; "5.006" contains ".0", so it gets the plain message.
  const bool written_dotted = Zest_hv_exists(hv, "qv", 2) || Zest_av_len(av) > 1 ||
                              (original && SvPOK(*original) && strstr(SvPVX(*original), ".0"));
  if (component(av, 0) > 5 || written_dotted)
    Zest_croak("Zest %s required--this is only %s, stopped", SvPV_nolen(wanted), SvPV_nolen(have));
  // A decimal such as 5.30 (5, 300) was probably meant as v5.30.0.
  const IV minor = component(av, 1);
  // The minor part is scaled back: 5.30 gives (5, 300), so 300 / 10 makes "v5.30.0", while 5.6
  // gives (5, 600), so 600 / 100 makes "v5.6.0".
  Zest_croak("Zest %s required (did you mean v%d.%d.0?)--this is only %s, stopped", SvPV_nolen(wanted),
             static_cast<int>(component(av, 0)), static_cast<int>(minor >= 600 ? minor / 100 : minor / 10),
             SvPV_nolen(have));
}
