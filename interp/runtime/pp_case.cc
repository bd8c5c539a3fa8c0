// Case changes on values.  UTF-8 strings get the full Unicode mappings
// (which may change the length); byte strings follow the rules the current
// statement selects: ASCII letters only (the default, and always under
// `use bytes`), Latin-1 with the unicode_strings feature, or the C
// library's tables under `use locale`.
#include "runtime/pp_case.h"

#include <cctype>
#include <cstring>

#include "runtime/pp.h"
#include "unicode/casemap.h"
#include "unicode/uniprops.h"
#include "values/sv.h"

namespace {

// Hint bits of the running statement read here.
constexpr U32 kHintLocale = 0x4;
constexpr U32 kHintBytes = 0x8;
constexpr U32 kHintLocalePartial = 0x10;
constexpr U32 kHintUni8Bit = 0x800;

enum class Change : U8 { upper, lower, title_first, lower_first, fold };

enum class ByteRules : U8 { ascii, latin1, locale };

constexpr U8 MICRO_SIGN = 0xB5;
constexpr U8 SHARP_S = 0xDF;
constexpr U8 Y_DIAERESIS = 0xFF;

bool first_only(Change c) { return c == Change::title_first || c == Change::lower_first; }
bool raises(Change c) { return c == Change::upper || c == Change::title_first; }

CaseMap unicode_map(Change c) {
  switch (c) {
    case Change::upper:
      return CaseMap::upper;
    case Change::title_first:
      return CaseMap::title;
    case Change::fold:
      return CaseMap::fold;
    default:
      return CaseMap::lower;
  }
}

U8 map_byte(Change c, ByteRules rules, U8 b) {
  const bool up = raises(c);
  switch (rules) {
    case ByteRules::ascii:
      if (up) return (b >= 'a' && b <= 'z') ? U8(b - 32) : b;
      return (b >= 'A' && b <= 'Z') ? U8(b + 32) : b;
    case ByteRules::locale:
      return static_cast<U8>(up ? toupper(b) : tolower(b));
    case ByteRules::latin1:
      return up ? ZS_mod_latin1_uc[b] : ZS_latin1_lc[b];
  }
  return b;
}

// Under Latin-1 rules: whether a byte's mapping lies outside Latin-1 (the
// result must be UTF-8), and how many bytes its mapping adds.
bool leaves_latin1(Change c, U8 b) {
  if (raises(c)) return b == MICRO_SIGN || b == Y_DIAERESIS;
  return c == Change::fold && b == MICRO_SIGN;
}
bool doubles(Change c, U8 b) { return b == SHARP_S && (raises(c) || c == Change::fold); }

// The bytes of the sharp s's mapping.
const char* sharp_s_mapping(Change c) {
  switch (c) {
    case Change::upper:
      return "SS";
    case Change::title_first:
      return "Ss";
    default:
      return "ss";
  }
}

// Makes `dest` an empty plain string with room for `room` bytes.
char* prepare(SV* dest, STRLEN room) {
  Zest_sv_setpvn(dest, "", 0);
  return Zest_sv_grow(dest, room + 1);
}

void finish(SV* dest, STRLEN len, bool utf8) {
  SvCUR(dest) = len;
  SvPVX(dest)[len] = '\0';
  if (utf8)
    SvFLAGS(dest) |= SVf_UTF8;
  else
    SvFLAGS(dest) &= ~SVf_UTF8;
}

// U+0345 COMBINING GREEK YPOGEGRAMMENI, whose upper case is U+0399.
constexpr U8 kIotaSubscript[] = {0xCD, 0x85};
constexpr U8 kCapitalIota[] = {0xCE, 0x99};

bool has_iota_subscript(const U8* s, STRLEN len) {
  return memmem(s, len, kIotaSubscript, sizeof kIotaSubscript) != nullptr;
}

// Upper case with the iota subscript kept with its letter: its capital
// iota follows the combining marks after it ("\x{3B1}\x{345}\x{301}"
// becomes "\x{391}\x{301}\x{399}").
STRLEN upper_with_iota(const U8* s, STRLEN len, U8* out) {
  const U8* const end = s + len;
  U8* d = out;
  STRLEN pending = 0;
  auto flush = [&] {
    for (; pending; --pending) {
      memcpy(d, kCapitalIota, sizeof kCapitalIota);
      d += sizeof kCapitalIota;
    }
  };
  while (s < end) {
    STRLEN skip = UTF8SKIP(s);
    if (skip > STRLEN(end - s)) skip = end - s;
    if (skip == sizeof kIotaSubscript && memcmp(s, kIotaSubscript, skip) == 0) {
      ++pending;
    } else {
      if (pending && !(Zest_is_utf8_string(s, skip) && Zest__is_utf8_mark(s))) flush();
      d += Zest_utf8_change_case(s, skip, d, CaseMap::upper, false);
    }
    s += skip;
  }
  flush();
  return d - out;
}

void change_utf8(Change c, SV* dest, const U8* s, STRLEN len) {
  U8* out = reinterpret_cast<U8*>(prepare(dest, Zest_utf8_case_bound(len)));
  if (c == Change::upper && has_iota_subscript(s, len))
    finish(dest, upper_with_iota(s, len, out), true);
  else
    finish(dest, Zest_utf8_change_case(s, len, out, unicode_map(c), first_only(c)), true);
}

// Byte strings; Latin-1 characters whose mapping lies outside Latin-1
// send the whole string through the UTF-8 path.
void change_bytes(Change c, ByteRules rules, SV* dest, const U8* s, STRLEN len) {
  const STRLEN mapped = first_only(c) ? (len ? 1 : 0) : len;
  STRLEN extra = 0;
  if (rules == ByteRules::latin1) {
    for (STRLEN i = 0; i < mapped; ++i) {
      if (leaves_latin1(c, s[i])) {
        SV* wide = Zest_sv_2mortal(Zest_newSVpvn(reinterpret_cast<const char*>(s), len));
        Zest_sv_utf8_upgrade(wide);
        change_utf8(c, dest, reinterpret_cast<const U8*>(SvPVX(wide)), SvCUR(wide));
        return;
      }
      extra += doubles(c, s[i]);
    }
  }
  U8* d = reinterpret_cast<U8*>(prepare(dest, len + extra));
  U8* const start = d;
  for (STRLEN i = 0; i < mapped; ++i) {
    if (rules == ByteRules::latin1 && doubles(c, s[i])) {
      memcpy(d, sharp_s_mapping(c), 2);
      d += 2;
    } else {
      *d++ = map_byte(c, rules, s[i]);
    }
  }
  memcpy(d, s + mapped, len - mapped);
  finish(dest, (d - start) + (len - mapped), false);
}

// Whether the bytes keep their length under these rules.
bool keeps_length(Change c, ByteRules rules, const U8* s, STRLEN len) {
  if (rules != ByteRules::latin1) return true;
  const STRLEN mapped = first_only(c) ? (len ? 1 : 0) : len;
  for (STRLEN i = 0; i < mapped; ++i)
    if (leaves_latin1(c, s[i]) || doubles(c, s[i])) return false;
  return true;
}

OP* change_case(Change c) {
  SV* source = *ZS_stack_sp;
  SV* dest = Zest_op_targ(ZS_op);
  const U32 hints = ZS_curcop ? ZS_curcop->cop_hints : 0;
  STRLEN len;
  const U8* s = reinterpret_cast<const U8*>(SvPV(source, &len));
  const bool utf8 = SvUTF8(source) && !(hints & kHintBytes);
  const ByteRules rules = (hints & kHintBytes)                           ? ByteRules::ascii
                          : (hints & (kHintLocale | kHintLocalePartial)) ? ByteRules::locale
                          : (hints & kHintUni8Bit)                       ? ByteRules::latin1
                                                                         : ByteRules::ascii;
  if (!utf8 && (SvFLAGS(source) & (SVs_PADTMP | SVf_READONLY | SVf_PROTECT | SVs_TEMP | SVs_GMG)) == SVs_PADTMP &&
      SvREFCNT(source) == 1 && SvPOK(source) && keeps_length(c, rules, s, len)) {
    // A temporary nobody else sees: change it where it is.
    U8* p = reinterpret_cast<U8*>(SvPV_force(source, &len));
    const STRLEN mapped = first_only(c) ? (len ? 1 : 0) : len;
    for (STRLEN i = 0; i < mapped; ++i) p[i] = map_byte(c, rules, p[i]);
    SvFLAGS(source) &= ~SVf_UTF8;
    SvSETMAGIC(source);
    return ZS_op->op_next;
  }
  if (dest == source) {
    // The result is built where the operand lives: read from a copy.
    SV* copy = Zest_sv_2mortal(Zest_newSVpvn(reinterpret_cast<const char*>(s), len));
    s = reinterpret_cast<const U8*>(SvPVX(copy));
  }
  if (utf8)
    change_utf8(c, dest, s, len);
  else
    change_bytes(c, rules, dest, s, len);
  SvSETMAGIC(dest);
  *ZS_stack_sp = dest;
  return ZS_op->op_next;
}

}  // namespace

OP* Zest_pp_uc() { return change_case(Change::upper); }
OP* Zest_pp_lc() { return change_case(Change::lower); }
OP* Zest_pp_ucfirst() { return change_case(ZS_op->op_type == OP_LCFIRST ? Change::lower_first : Change::title_first); }
OP* Zest_pp_fc() { return change_case(Change::fold); }
