/*
 * Gives the capture variables their behaviour. Scalars such as $1, $&, $` and $^N get get-magic
 * whose mg_len holds a group number, or one of the negative codes below. Each read recomputes the
 * value from the regexp of ZS_curpm, so there is no copy to keep up to date. Assigning croaks
 * unless the scalar is being localized. @-, @+, %+ and %- are instead rebuilt by
 * Zest_capture_refresh after a match, and only once Zest_magicalize_capture has seen a glob named
 * + or -.
 */
#include "regex/capture_vars.h"

#include <cstring>

#include "compiler/op_pattern.h"
#include "regex/pattern_sv.h"
#include "runtime/context.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"

// Set when a glob named ` or ' is magicalized, and never cleared here.
bool ZS_saw_prematch = false;

namespace {

// Set by Zest_magicalize_capture for any glob named + or -, the scalar $+ included. Until then
// Zest_capture_refresh returns at once.
bool saw_group_arrays = false;

// Group numbers of the named scalars in mg_len.
constexpr I32 kPrematch = -2;
constexpr I32 kPostmatch = -1;
constexpr I32 kLastParen = -3;
constexpr I32 kLastClosed = -4;

// The value is a byte copy that carries the UTF-8 flag whenever the match subject had it, so it
// decodes the same way as the subject.
void set_text(SV* sv, const regexp* rx, const char* text, STRLEN len) {
  Zest_sv_setpvn(sv, text, len);
  if (rx->subject_utf8) SvFLAGS(sv) |= SVf_UTF8;
}

// A negative n, or a group that did not take part in the match, leaves the scalar undef.
void set_group(SV* sv, const regexp* rx, I32 n) {
  const char* text;
  STRLEN len;
  if (n >= 0 && Zest_reg_group_text(rx, n, &text, &len)) set_text(sv, rx, text, len);
  else Zest_sv_set_undef(sv);
}

// Get magic, run on every read. Offsets in offs are positions in the whole string, while
// rx->subject may keep only the part starting at subject_offset. For example, with whole = {10,
// 15}, base 4 and subject_length 20, $` is the first 6 bytes of subject, and $' starts at subject
// + 11 with length 9. When the match starts before the kept part, $` is undef.
int capture_get(SV* sv, MAGIC* mg) {
  const regexp* rx = Zest_curpm_regexp();
  if (!rx || !rx->subject) {
    Zest_sv_set_undef(sv);
    return 0;
  }
  const RegexGroupOffsets& whole = rx->offs[0];
  ptrdiff_t base = rx->subject_offset;
  switch (mg->mg_len) {
    case kPrematch:
      if (whole.start >= base) set_text(sv, rx, rx->subject, STRLEN(whole.start - base));
      else Zest_sv_set_undef(sv);
      break;
    case kPostmatch:
      if (whole.end <= base + rx->subject_length)
        set_text(sv, rx, rx->subject + (whole.end - base), STRLEN(base + rx->subject_length - whole.end));
      else Zest_sv_set_undef(sv);
      break;
    // lastparen 0 means no group closed, so -1 is passed and the value is undef.
    case kLastParen:
      set_group(sv, rx, rx->lastparen > 0 ? rx->lastparen : -1);
      break;
    case kLastClosed:
      set_group(sv, rx, rx->lastcloseparen > 0 ? rx->lastcloseparen : -1);
      break;
    default:
      set_group(sv, rx, mg->mg_len);
      break;
  }
  return 0;
}

// Assignment croaks as read-only except while the variable is being localized. Even then the
// stored value is ignored, because capture_get recomputes it on every read.
int capture_set(SV*, MAGIC*) {
  if (!ZS_localizing) Zest_croak_no_modify();
  return 0;
}

// Only get and set are filled in. No free or copy hooks are needed, because mg_len is the only
// state.
const MGVTBL kCaptureVtbl = {capture_get, capture_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A leading zero is refused, so "0" and "01" never name a group, and an empty name is refused too.
bool all_digits(const char* name, STRLEN len) {
  if (len == 0 || name[0] == '0') return false;
  for (STRLEN i = 0; i < len; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// The glob's scalar is upgraded to PVMG so it can carry the extension magic. capture_get switches
// on the group number stored in mg_len.
void magicalize_scalar(GV* gv, I32 group) {
  SV* sv = GvSV(Zest_gv_add_by_type(gv, SVt_PV));
  Zest_sv_upgrade(sv, SVt_PVMG);
  MAGIC* mg = Zest_sv_magicext(sv, nullptr, ZEST_MAGIC_sv, &kCaptureVtbl, nullptr, 0);
  mg->mg_len = group;
}

// Looks up the one-character name with flags 0 and yields null when no glob comes back, so arrays
// the program never created are skipped.
AV* main_array(const char* name) {
  GV* gv = Zest_gv_fetchpvn_flags(name, 1, 0, SVt_PVAV);
  return gv ? GvAV(gv) : nullptr;
}

HV* main_hash(const char* name) {
  GV* gv = Zest_gv_fetchpvn_flags(name, 1, 0, SVt_PVHV);
  return gv ? GvHV(gv) : nullptr;
}

// Rebuilds the array with one element for each group from 0 to lastparen; lastparen 2, for
// example, gives three elements. A group with start < 0 or end < start gets undef. The `ends` flag
// picks end offsets (@+) or start offsets (@-).
void fill_offsets(AV* av, const regexp* rx, bool ends) {
  Zest_av_clear(av);
  I32 last = rx->lastparen;
  for (I32 i = 0; i <= last; ++i) {
    const RegexGroupOffsets& g = rx->offs[i];
    SV* value = g.start >= 0 && g.end >= g.start ? Zest_newSViv(IV(ends ? g.end : g.start)) : Zest_newSV(0);
    Zest_av_store(av, i, value);
  }
}

// %+: the first group of each name that took part; %-: every group of
// each name, as an array reference.
void fill_names(HV* plus, HV* minus, regexp* rx) {
  if (plus) Zest_hv_clear(plus);
  if (minus) Zest_hv_clear(minus);
  for (I32 n = 0; n < rx->group_name_count; ++n) {
    const RegexGroupName& name = rx->group_names[n];
    I32 key_len = I32(name.name_length);
    if (plus) {
      // %+ gets an entry only when some group of that name matched (a group number above 0), so
      // names that did not take part are absent.
      I32 group = Zest_reg_named_group_matched(rx, name.name, name.name_length);
      if (group > 0) {
        SV* value = Zest_newSV(0);
        set_group(value, rx, group);
        Zest_hv_store(plus, name.name, key_len, value, 0);
      }
    }
    if (minus) {
      // Every name gets an entry in %-, even when none of its groups matched. Non-participating
      // groups appear there as undef elements.
      AV* all = Zest_newAV();
      for (I32 i = 0; i < name.group_count; ++i) {
        SV* value = Zest_newSV(0);
        set_group(value, rx, name.groups[i]);
        Zest_av_push(all, value);
      }
      Zest_hv_store(minus, name.name, key_len, Zest_newRV_noinc(all), 0);
    }
  }
}

}  // namespace

// Null when no pattern op is current.
regexp* Zest_curpm_regexp() { return ZS_curpm ? Zest_pattern_sv_rx(cPMOPx(ZS_curpm)->op_pmregexp) : nullptr; }

// Digit names accumulate as decimal, so "12" gives group 12. Once the value reaches 1000000
// further digits are ignored. The type argument is not used.
bool Zest_magicalize_capture(GV* gv, const char* name, STRLEN len, svtype) {
  if (all_digits(name, len)) {
    I32 group = 0;
    for (STRLEN i = 0; i < len && group < 1000000; ++i) group = group * 10 + (name[i] - '0');
    magicalize_scalar(gv, group);
    return true;
  }
  if (len != 1) return false;
  struct Named {
    char name;
    I32 group;
  };
  static constexpr Named kNamed[] = {
      {'&', 0}, {'`', kPrematch}, {'\'', kPostmatch}, {'+', kLastParen}, {'\016', kLastClosed},  // \016: ^N
  };
  // These flags are set before the lookup, so a name like "-", which has no scalar entry, still
  // sets saw_group_arrays and then returns false.
  if (name[0] == '`' || name[0] == '\'') ZS_saw_prematch = true;
  if (name[0] == '+' || name[0] == '-') saw_group_arrays = true;
  for (const Named& n : kNamed) {
    if (n.name != name[0]) continue;
    magicalize_scalar(gv, n.group);
    return true;
  }
  return false;
}

// Each array and hash is filled only if its glob exists; the rest are left alone.
void Zest_capture_refresh(regexp* rx) {
  if (!saw_group_arrays) return;
  if (AV* starts = main_array("-")) fill_offsets(starts, rx, false);
  if (AV* ends = main_array("+")) fill_offsets(ends, rx, true);
  HV* plus = main_hash("+");
  HV* minus = main_hash("-");
  if (plus || minus) fill_names(plus, minus, rx);
}
