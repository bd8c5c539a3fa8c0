// The pattern ops at run time: match (with /g and pos), qr, run-time
// compilation, substitution, split and pos.
#include <cstring>

#include "compiler/op_pattern.h"
#include "regex/capture_vars.h"
#include "regex/pattern_sv.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "runtime/runloop.h"
#include "values/gv.h"
#include "values/mg.h"
#include "values/unicode/utf8.h"

namespace {

// ---------------------------------------------------------------------------
// pos(): "g" magic on the string, the position in bytes (MGf_BYTES), -1
// for none; MGf_MINMATCH when the match that set it was empty.

int mglob_set(SV*, MAGIC* mg) {
  // Assigning to the string forgets its position.
  mg->mg_len = -1;
  return 0;
}

// Only the set hook is filled in, so assigning to the string resets its position to -1 while get
// does nothing.
const MGVTBL kMglobVtbl = {nullptr, mglob_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

MAGIC* find_pos(const SV* sv) { return Zest_mg_find(sv, ZEST_MAGIC_regex_global); }

// The position of `sv` in bytes, or -1.
ptrdiff_t pos_bytes(SV* sv, const MAGIC* mg) {
  // No magic, or a length of -1, means no position.
  if (!mg || mg->mg_len < 0) return -1;
  // A position stored in bytes, or any position on a non-UTF-8 string, is already a byte offset;
  // otherwise the stored value counts characters and is converted, e.g. 1 character into "éa"
  // gives byte 2.
  if ((mg->mg_flags & MGf_BYTES) || !SvUTF8(sv)) return mg->mg_len;
  return ptrdiff_t(Zest_sv_pos_u2b_flags(sv, STRLEN(mg->mg_len), nullptr, 0));
}

void set_pos(SV* sv, ptrdiff_t bytes, bool empty_match) {
  MAGIC* mg = find_pos(sv);
  // A read-only string without existing magic silently gets no position; others are upgraded to
  // PVMG so they can carry magic.
  if (!mg) {
    if (SvREADONLY(sv)) return;
    if (SvTYPE(sv) < SVt_PVMG) Zest_sv_upgrade(sv, SVt_PVMG);
    mg = Zest_sv_magicext(sv, nullptr, ZEST_MAGIC_regex_global, &kMglobVtbl, nullptr, 0);
  }
  // Always stores bytes and sets MGf_BYTES; MGf_MINMATCH is cleared and then set again only after
  // an empty match, so the next /g match asks for a minimum end of 1.
  mg->mg_len = I32(bytes);
  mg->mg_flags = U8((mg->mg_flags & ~MGf_MINMATCH) | MGf_BYTES | (empty_match ? MGf_MINMATCH : 0));
}

void clear_pos(SV* sv) {
  // The magic stays attached and only the position becomes -1.
  if (MAGIC* mg = find_pos(sv)) mg->mg_len = -1;
}

// pos() as an lvalue: a proxy whose get and set reach the string's position.
int pos_proxy_get(SV* sv, MAGIC* mg) {
  // Reports the position in characters, or undef when none is set.
  SV* target = mg->mg_obj;
  ptrdiff_t bytes = pos_bytes(target, find_pos(target));
  if (bytes < 0) Zest_sv_set_undef(sv);
  else Zest_sv_setiv(sv, IV(SvUTF8(target) ? Zest_sv_pos_b2u_flags(target, STRLEN(bytes), 0) : STRLEN(bytes)));
  return 0;
}

int pos_proxy_set(SV* sv, MAGIC* mg) {
  SV* target = mg->mg_obj;
  // Assigning undef clears the position.
  if (!SvOK(sv)) {
    clear_pos(target);
    return 0;
  }
  STRLEN len;
  SvPV(target, &len);
  STRLEN chars = SvUTF8(target) ? Zest_sv_len_utf8(target) : len;
  IV at = SvIV(sv);
  // A negative value counts from the end and is then clamped to the string, e.g. with 5 characters
  // -2 gives 3, -9 gives 0 and 7 gives 5; the result is converted to bytes and stored as a
  // non-empty match.
  if (at < 0) at += IV(chars);
  if (at < 0) at = 0;
  if (at > IV(chars)) at = IV(chars);
  STRLEN bytes = SvUTF8(target) ? Zest_sv_pos_u2b_flags(target, STRLEN(at), nullptr, 0) : STRLEN(at);
  set_pos(target, ptrdiff_t(bytes), false);
  return 0;
}

const MGVTBL kPosProxyVtbl = {pos_proxy_get, pos_proxy_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---------------------------------------------------------------------------
// Patterns and targets

SV* pattern_target(OP* op, SV*** sp) {
  // With =~ the target was pushed and is popped here; otherwise the target is $_, whose scalar is
  // created when the glob has none.
  if (op->op_flags & OPf_STACKED) return *(*sp)--;
  return GvSV(ZS_defgv) ? GvSV(ZS_defgv) : GvSV(Zest_gv_add_by_type(ZS_defgv, SVt_PV));
}

// Only these six ASCII bytes are skipped by split's leading-whitespace mode.
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The stringified form is the prefix, the pattern text and one more byte (regcomp uses the same
// arithmetic), so equality means empty pattern text.
bool pattern_is_empty(const regexp* rx) { return rx->stringified_length == STRLEN(rx->prefix_length) + 1; }

// The op whose pattern a match uses: its own, or for an empty pattern the
// last successful one.  Never null: an op without any gets the empty one.
PMOP* effective_pattern_op(PMOP* pm) {
  // An empty pattern reuses the last successful match's op when that op has a compiled pattern.
  regexp* rx = Zest_pattern_sv_rx(pm->op_pmregexp);
  if (rx && !pattern_is_empty(rx)) return pm;
  if (ZS_curpm && Zest_pattern_sv_rx(cPMOPx(ZS_curpm)->op_pmregexp)) return cPMOPx(ZS_curpm);
  // With neither, the empty pattern is compiled once and stored on the op.
  if (!rx) Zest_pattern_sv_set(pm->op_pmregexp, Zest_re_compile("", 0, pm->op_pmflags & PMf_COMPILE_MASK, nullptr));
  return pm;
}

SV* group_value(const regexp* rx, I32 n, bool utf8) {
  const char* text;
  STRLEN len;
  // An unset group gives undef; a set one is copied into a new mortal carrying the target's UTF-8
  // flag.
  if (!Zest_reg_group_text(rx, n, &text, &len)) return &ZS_sv_undef;
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn(text, len));
  if (utf8) SvFLAGS(sv) |= SVf_UTF8;
  return sv;
}

// Pushes the captures of the last match (the whole match when the
// pattern has no groups and `whole_if_none`).
SV** push_groups(SV** sp, const regexp* rx, bool utf8, bool whole_if_none) {
  // In list context a pattern without groups yields the whole match when `whole_if_none` is set,
  // and nothing otherwise.
  I32 count = rx->group_count;
  if (count == 0) {
    if (!whole_if_none) return sp;
    sp = Zest_stack_extend(sp, 1);
    *++sp = group_value(rx, 0, utf8);
    return sp;
  }
  sp = Zest_stack_extend(sp, count);
  for (I32 i = 1; i <= count; ++i) *++sp = group_value(rx, i, utf8);
  return sp;
}

// A successful match becomes the last one of the running scope.
void became_last_match(PMOP* pm, regexp* rx) {
  // The order matters: the subject is saved, then this op becomes the current match, then the
  // capture variables are refreshed from it.
  Zest_reg_save_subject(rx, ZS_saw_prematch);
  ZS_curpm = pm;
  Zest_capture_refresh(rx);
}

OP* match_list_global(PMOP* pm, PMOP* used, regexp* rx, SV* target, SV** sp) {
  STRLEN len;
  const char* s = SvPV(target, &len);
  U32 flags = SvUTF8(target) ? REXEC_UTF8_TARGET : 0;
  MAGIC* mg = find_pos(target);
  ptrdiff_t at = pos_bytes(target, mg);
  // Matching resumes from the stored position, with a minimum end of 1 when the previous match was
  // empty.
  ptrdiff_t min_end = at >= 0 && mg && (mg->mg_flags & MGf_MINMATCH) ? 1 : 0;
  if (at < 0) at = 0;
  ptrdiff_t gpos = at;
  bool any = false;
  ptrdiff_t last_end = at;
  // The `<=` bound still allows an empty match at the very end, and every attempt after the first
  // passes REXEC_NOT_FIRST.
  while (at <= ptrdiff_t(len) &&
         Zest_regexec_flags(rx, s + at, s + len, s, min_end, &gpos, flags | (any ? REXEC_NOT_FIRST : 0))) {
    any = true;
    sp = push_groups(sp, rx, SvUTF8(target), true);
    const RegexGroupOffsets& whole = rx->offs[0];
    // An empty match asks the next attempt for a minimum end of 1, and the next attempt starts
    // where this one ended.
    min_end = whole.end == whole.start ? 1 : 0;
    at = whole.end;
    gpos = at;
    last_end = at;
  }
  ZS_stack_sp = sp;
  if (any) became_last_match(used, rx);
  // With /c, a successful run leaves the position at the last end and a failed run leaves it
  // unchanged; without /c it is cleared even after matches.
  if ((pm->op_pmflags & PMf_CONTINUE) && any) set_pos(target, last_end, min_end != 0);
  else if (!(pm->op_pmflags & PMf_CONTINUE)) clear_pos(target);
  return pm->op_next;
}

}  // namespace

OP* Zest_pp_match() {
  PMOP* pm = cPMOPx(ZS_op);
  SV** sp = ZS_stack_sp;
  SV* target = pattern_target(pm, &sp);
  U8 gimme = Zest_op_gimme(pm);
  PMOP* used = effective_pattern_op(pm);
  regexp* rx = Zest_pattern_sv_rx(used->op_pmregexp);
  bool global = pm->op_pmflags & PMf_GLOBAL;
  // List context with /g returns every match's captures and takes its own path.
  if (global && gimme == WANT_LIST) return match_list_global(pm, used, rx, target, sp);

  STRLEN len;
  const char* s = SvPV(target, &len);
  bool matched = false;
  // A match-once op that has already succeeded never matches again while PMf_USED stays set.
  if (!(pm->op_pmflags & PMf_USED)) {
    U32 flags = SvUTF8(target) ? REXEC_UTF8_TARGET : 0;
    ptrdiff_t at = 0;
    ptrdiff_t min_end = 0;
    ptrdiff_t gpos = 0;
    const ptrdiff_t* gpos_p = nullptr;
    // An existing position, clamped to the length, is passed as the \G point, but only /g also
    // starts the search there.
    if (MAGIC* mg = find_pos(target); mg && mg->mg_len >= 0) {
      gpos = pos_bytes(target, mg);
      if (gpos > ptrdiff_t(len)) gpos = ptrdiff_t(len);
      gpos_p = &gpos;
      if (global) {
        at = gpos;
        if (mg->mg_flags & MGf_MINMATCH) min_end = 1;
      }
    }
    matched = Zest_regexec_flags(rx, s + at, s + len, s, min_end, gpos_p, flags);
  }
  if (matched) {
    became_last_match(used, rx);
    if (pm->op_pmflags & PMf_ONCE) pm->op_pmflags |= PMf_USED;
    // Scalar /g records the match end, flagged when the match was empty.
    if (global) set_pos(target, rx->offs[0].end, rx->offs[0].end == rx->offs[0].start);
  } else if (global && !(pm->op_pmflags & PMf_CONTINUE)) {
    clear_pos(target);
  }
  if (gimme == WANT_LIST) {
    if (matched) {
      // On success, list context yields true when the pattern has no groups and the captures
      // otherwise; a failure yields the empty list. Scalar context always pushes yes or no.
      if (rx->group_count == 0) {
        sp = Zest_stack_extend(sp, 1);
        *++sp = &ZS_sv_yes;
      } else {
        sp = push_groups(sp, rx, SvUTF8(target), false);
      }
    }
  } else {
    sp = Zest_stack_extend(sp, 1);
    *++sp = matched ? &ZS_sv_yes : &ZS_sv_no;
  }
  ZS_stack_sp = sp;
  return pm->op_next;
}

OP* Zest_pp_qr() {
  PMOP* pm = cPMOPx(ZS_op);
  SV* object = Zest_pattern_sv_new(nullptr);
  // A run-time pattern hands its compilation to the object, so the op's
  // next compilation cannot free it under the object.
  regexp* taken = (pm->op_pmflags & PMf_RUNTIME) ? Zest_pattern_sv_take(pm->op_pmregexp) : nullptr;
  if (taken) Zest_pattern_sv_set(object, taken);
  else Zest_pattern_sv_borrow(object, pm->op_pmregexp);
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = Zest_qr_bless(object);
  ZS_stack_sp = sp;
  return pm->op_next;
}

OP* Zest_pp_regcomp() {
  LOGOP* op = static_cast<LOGOP*>(ZS_op);
  // op_other is the match or substitution op whose pattern is set here; the pattern value is
  // popped.
  PMOP* pm = cPMOPx(op->op_other);
  SV* value = *ZS_stack_sp--;
  SV* owner = pm->op_pmregexp;
  regexp* current = Zest_pattern_sv_rx(owner);
  // With PMf_KEEP the first compilation is kept for good.
  if ((pm->op_pmflags & PMf_KEEP) && current) return op->op_next;
  if (SV* qr = Zest_qr_referent(value)) {
    // A qr object alone is used as it is.
    Zest_pattern_sv_borrow(owner, qr);
    return op->op_next;
  }
  STRLEN len;
  const char* text = SvPV(value, &len);
  // An unchanged pattern is not compiled again.
  if (current && Zest_pattern_sv_owns(owner) && current->pattern_utf8 == bool(SvUTF8(value)) &&
      current->stringified_length - current->prefix_length - 1 == len &&
      memcmp(current->stringified + current->prefix_length, text, len) == 0)
    return op->op_next;
  // Anything else is compiled with the value's UTF-8 flag and the op's compile flags, replacing
  // the op's pattern.
  RegexCompileOptions options{};
  options.utf8 = SvUTF8(value);
  Zest_pattern_sv_set(owner, Zest_re_compile(text, len, pm->op_pmflags & PMf_COMPILE_MASK, &options));
  return op->op_next;
}

// The replacement expression of s///e (or an interpolated one) ends here:
// its value is left on the stack for the substitution, which runs it.
OP* Zest_pp_substcont() { return nullptr; }

OP* Zest_pp_subst() {
  PMOP* pm = cPMOPx(ZS_op);
  SV** sp = ZS_stack_sp;
  // Without replacement code the replacement is a constant pushed above the target, so it is
  // popped first.
  SV* constant = pm->op_pmreplstart ? nullptr : *sp--;
  SV* target = pattern_target(pm, &sp);
  ZS_stack_sp = sp;
  bool nondestruct = pm->op_pmflags & PMf_NONDESTRUCT;
  // Modifying a read-only target is fatal, but s///r never modifies it.
  if (!nondestruct && SvREADONLY(target)) Zest_croak_no_modify();
  PMOP* used = effective_pattern_op(pm);
  regexp* rx = Zest_pattern_sv_rx(used->op_pmregexp);

  STRLEN len;
  const char* s = SvPV(target, &len);
  bool utf8 = SvUTF8(target);
  // The replacement code may change the target: match a copy.
  SV* subject = Zest_sv_2mortal(Zest_newSVpvn(s, len));
  s = SvPVX(subject);
  U32 flags = utf8 ? REXEC_UTF8_TARGET : 0;
  // The result is rebuilt from pieces and takes the target's UTF-8 flag.
  SV* result = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  if (utf8) SvFLAGS(result) |= SVf_UTF8;
  // Caps the number of matches, e.g. 16 for a 3-byte string, beyond which "Substitution loop" is
  // fatal.
  const ptrdiff_t max_iterations = 2 * ptrdiff_t(len) + 10;
  ptrdiff_t at = 0;
  ptrdiff_t min_end = 0;
  IV count = 0;
  while (at <= ptrdiff_t(len) &&
         Zest_regexec_flags(rx, s + at, s + len, s, min_end, nullptr, flags | (count ? REXEC_NOT_FIRST : 0))) {
    if (count >= max_iterations) Zest_croak("Substitution loop");
    ++count;
    const ptrdiff_t start = rx->offs[0].start;
    const ptrdiff_t end = rx->offs[0].end;
    // Copies the text between the previous match end and this match's start.
    Zest_sv_catpvn(result, s + at, STRLEN(start - at));
    SV* value = constant;
    if (value) {
      Zest_sv_catsv(result, value);
    } else {
      // The replacement's temporaries are freed after each match, never
      // those of the substitution itself.
      ENTER;
      SAVETMPS;
      COP* cop = ZS_curcop;
      // The replacement code runs with this op as the current match, so its capture variables
      // refer to this match; its value is the stack top if it pushed one, and undef otherwise.
      ZS_curpm = used;
      SV** base = ZS_stack_sp;
      ZS_op = pm->op_pmreplstart;
      ZS_runops();
      Zest_sv_catsv(result, ZS_stack_sp > base ? *ZS_stack_sp : &ZS_sv_undef);
      // The stack, current op and statement are restored so that the loop continues as if the code
      // had not run.
      ZS_stack_sp = base;
      ZS_op = pm;
      ZS_curcop = cop;
      FREETMPS;
      LEAVE;
    }
    at = end;
    // Without /g only the first match is replaced.
    if (!(pm->op_pmflags & PMf_GLOBAL)) break;
    // After an empty match the next attempt asks for a minimum end of 1.
    min_end = end == start ? 1 : 0;
  }
  sp = Zest_stack_extend(ZS_stack_sp, 1);
  // With no match, s///r yields a copy of the target and s/// yields false.
  if (count == 0) {
    *++sp = nondestruct ? Zest_sv_2mortal(Zest_newSVsv(target)) : &ZS_sv_no;
    ZS_stack_sp = sp;
    return pm->op_next;
  }
  // Appends the text after the last match, e.g. "aaa" with s/a/b/g gives "bbb" and a count of 3.
  if (at < ptrdiff_t(len)) Zest_sv_catpvn(result, s + at, len - STRLEN(at));
  became_last_match(used, rx);
  // s///r pushes the new string and leaves the target alone; otherwise the target takes the
  // result, with set-magic, and the count is pushed.
  if (nondestruct) {
    *++sp = result;
  } else {
    Zest_sv_setsv(target, result);
    SvSETMAGIC(target);
    *++sp = Zest_sv_2mortal(Zest_newSViv(count));
  }
  ZS_stack_sp = sp;
  return pm->op_next;
}

// Pushes split's pattern op for the split that follows.
OP* Zest_pp_pushre() {
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = reinterpret_cast<SV*>(ZS_op);
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

OP* Zest_pp_split() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  // Split pops, from the top: the limit, the string, then the op pushed by pushre.
  IV limit = SvIV(*sp--);
  SV* string = *sp--;
  PMOP* pm = reinterpret_cast<PMOP*>(*sp--);
  ZS_stack_sp = sp;
  U8 gimme = Zest_op_gimme(op);
  regexp* rx = Zest_pattern_sv_rx(pm->op_pmregexp);
  // A pattern op with nothing compiled gets the empty pattern.
  if (!rx) {
    rx = Zest_re_compile("", 0, pm->op_pmflags & PMf_COMPILE_MASK, nullptr);
    Zest_pattern_sv_set(pm->op_pmregexp, rx);
  }
  STRLEN len;
  const char* s = SvPV(string, &len);
  bool utf8 = SvUTF8(string);
  // Fields point into a copy: get magic or the fields' own stores cannot
  // move the text under the scan.
  SV* copy = Zest_sv_2mortal(Zest_newSVpvn(s, len));
  s = SvPVX(copy);
  const char* end = s + len;
  const IV max_iterations = IV(len) + 10;
  const bool limited = limit != 0;
  // The loops pre-decrement `limit`, so limit 3 allows 2 fields in the loop plus the rest as a
  // third; a negative limit never reaches zero, so it is unlimited but still counts as `limited`.
  if (!limited) limit = max_iterations + 2;
  // The stack depth is saved so that scalar context can drop the fields again.
  const I32 base = I32(sp - ZS_stack_base);
  U32 flags = utf8 ? REXEC_UTF8_TARGET : 0;
  auto push_field = [&](const char* from, const char* to) {
    sp = Zest_stack_extend(sp, 1);
    SV* field = Zest_sv_2mortal(Zest_newSVpvn(from, STRLEN(to - from)));
    if (utf8) SvFLAGS(field) |= SVf_UTF8;
    *++sp = field;
  };
  const char* p = s;
  if (pm->op_pmflags & PMf_SKIPWHITE)
    while (p < end && is_space_byte(*p)) ++p;
  IV fields = 0;
  // A newline in the last byte does not split, so the text up to the end becomes the final field.
  if (rx->extflags & RXf_START_ONLY) {
    // split /^/ splits after every newline.
    while (p < end && --limit) {
      const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
      if (!nl || nl + 1 >= end) break;
      push_field(p, nl + 1);
      ++fields;
      p = nl + 1;
    }
  } else if (pattern_is_empty(rx)) {
    // One character per field.
    while (p < end && --limit) {
      // A UTF-8 character's length comes from its lead byte, clamped to the end of the string.
      const char* next = p + (utf8 ? UTF8SKIP(reinterpret_cast<const U8*>(p)) : 1);
      if (next > end) next = end;
      push_field(p, next);
      ++fields;
      p = next;
    }
  } else {
    while (p < end && --limit) {
      // Each match asks for a minimum end of 1, and the captures are pushed after each field and
      // counted as fields.
      if (!Zest_regexec_flags(rx, p, end, s, 1, nullptr, flags)) break;
      const char* match_start = s + rx->offs[0].start;
      const char* match_end = s + rx->offs[0].end;
      push_field(p, match_start);
      ++fields;
      for (I32 i = 1; i <= rx->group_count; ++i) {
        sp = Zest_stack_extend(sp, 1);
        *++sp = group_value(rx, i, utf8);
        ++fields;
      }
      p = match_end;
      // The field count is capped in proportion to the length and group count; beyond it "Split
      // loop" is fatal.
      if (fields > max_iterations * (rx->group_count + 1)) Zest_croak("Split loop");
    }
    // The engine's record of this match points into the copy.
    if (rx->subject == s) Zest_reg_save_subject(rx, false);
  }
  // Remaining text becomes the last field; a limited split also pushes an empty last field once
  // any field exists. Without a limit, trailing undef or empty fields are dropped, so "a,b,,,"
  // split on commas gives just a and b.
  if (p < end || (fields > 0 && limited)) {
    push_field(p, end);
    ++fields;
  } else if (!limited) {
    while (fields > 0 && (!SvOK(*sp) || SvCUR(*sp) == 0)) {
      --sp;
      --fields;
    }
  }
  if (gimme == WANT_LIST) {
    ZS_stack_sp = sp;
    return op->op_next;
  }
  // Scalar context discards the fields and returns their count.
  sp = ZS_stack_base + base;
  SV* targ = Zest_op_targ(op);
  Zest_sv_setiv(targ, fields);
  *++sp = targ;
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_pos() {
  OP* op = ZS_op;
  SV* sv = *ZS_stack_sp;
  // In a modifying context the result is a new mortal proxy whose magic points at the string, so
  // reads and assignments go through `pos_proxy_get` and `pos_proxy_set`.
  if (op->op_flags & OPf_MOD) {
    SV* proxy = Zest_sv_newmortal();
    Zest_sv_upgrade(proxy, SVt_PVMG);
    Zest_sv_magicext(proxy, sv, ZEST_MAGIC_pos, &kPosProxyVtbl, nullptr, 0);
    *ZS_stack_sp = proxy;
    return op->op_next;
  }
  SV* targ = Zest_op_targ(op);
  // Otherwise the target holds the position in characters, or undef when none is set.
  ptrdiff_t bytes = pos_bytes(sv, find_pos(sv));
  if (bytes < 0) Zest_sv_set_undef(targ);
  else Zest_sv_setiv(targ, IV(SvUTF8(sv) ? Zest_sv_pos_b2u_flags(sv, STRLEN(bytes), 0) : STRLEN(bytes)));
  *ZS_stack_sp = targ;
  return op->op_next;
}
