/*
 * Ties a compiled pattern to a scalar through qr-type extension magic. mg_ptr is the regexp and
 * mg_obj is null when the scalar owns it; otherwise mg_obj is the owning scalar, on which a
 * reference is held. Freeing the magic, setting, borrowing and taking all go through release,
 * which either drops that reference or frees the owned regexp. Blessing a qr object sets up the
 * string overloading of the Regexp package the first time it is needed.
 */
#include "regex/pattern_sv.h"

#include "runtime/pp.h"
#include "values/cv.h"
#include "values/gv.h"
#include "values/mg.h"
#include "values/mro.h"
#include "values/stash.h"

namespace {

// A borrowing scalar only drops its reference to the owner; an owning one frees the regexp. Both
// fields are cleared, so a later release does nothing.
void release(SV*, MAGIC* mg) {
  if (mg->mg_obj) SvREFCNT_dec(mg->mg_obj);
  else Zest_regfree_internal(reinterpret_cast<regexp*>(mg->mg_ptr));
  mg->mg_obj = nullptr;
  mg->mg_ptr = nullptr;
}

int free_pattern(SV* sv, MAGIC* mg) {
  release(sv, mg);
  return 0;
}

const MGVTBL kPatternVtbl = {nullptr, nullptr, nullptr, nullptr, free_pattern, nullptr, nullptr, nullptr};

// Null when the scalar has no pattern magic.
MAGIC* pattern_magic(const SV* sv) { return Zest_mg_findext(sv, ZEST_MAGIC_qr, &kPatternVtbl); }

// Regexp's string conversion: the stringified pattern of the object.
void xs_regexp_string(CV*) {
  // Follows the stack protocol: the arguments start just above the popped mark, and the single
  // result replaces them at mark + 1. With no argument, or one that is not a qr reference, the
  // result is undef.
  I32 mark = Zest_pop_mark();
  SV** args = ZS_stack_base + mark + 1;
  SV* result = &ZS_sv_undef;
  if (ZS_stack_sp >= args) {
    if (SV* qr = Zest_qr_referent(args[0])) {
      const regexp* rx = Zest_pattern_sv_rx(qr);
      result = Zest_sv_2mortal(Zest_newSVpvn(rx->stringified, rx->stringified_length));
      if (rx->pattern_utf8) SvFLAGS(result) |= SVf_UTF8;
    }
  }
  SV** sp = Zest_stack_extend(ZS_stack_base + mark, 1);
  *++sp = result;
  ZS_stack_sp = sp;
}

// Returns an empty list by resetting the stack to the mark.
void xs_regexp_nil(CV*) { ZS_stack_sp = ZS_stack_base + Zest_pop_mark(); }

// The Regexp class converts to its pattern text wherever a string is
// needed, and falls back to that string for every other operator.
HV* regexp_stash() {
  // The "((" method is used as a marker: once it exists the overloads are in place, so they are
  // installed only once. The scalar of the "()" glob is set to true to switch on fallback to the
  // string conversion.
  HV* stash = Zest_gv_stashpvn("Regexp", 6, GV_ADD);
  if (Zest_gv_fetchmeth_pvn(stash, "((", 2, -1, 0)) return stash;
  Zest_newXS("Regexp::((", xs_regexp_nil, "pattern_sv.cc");
  Zest_newXS("Regexp::(\"\"", xs_regexp_string, "pattern_sv.cc");
  CV* fallback = Zest_newXS("Regexp::()", xs_regexp_nil, "pattern_sv.cc");
  Zest_sv_setsv(GvSV(Zest_gv_add_by_type(CvGV(fallback), SVt_PV)), &ZS_sv_yes);
  return stash;
}

}  // namespace

// The scalar owns rx from the start; mg_obj is left null.
SV* Zest_pattern_sv_new(regexp* rx) {
  SV* sv = Zest_newSV_type(SVt_PVMG);
  Zest_sv_magicext(sv, nullptr, ZEST_MAGIC_qr, &kPatternVtbl, reinterpret_cast<const char*>(rx), 0);
  return sv;
}

void Zest_pattern_sv_set(SV* sv, regexp* rx) {
  MAGIC* mg = pattern_magic(sv);
  // Setting the regexp it already owns is a no-op, because releasing first would free the very
  // pattern being set.
  if (!mg->mg_obj && reinterpret_cast<regexp*>(mg->mg_ptr) == rx) return;
  release(sv, mg);
  mg->mg_ptr = reinterpret_cast<char*>(rx);
}

// When `from` itself borrows, `sv` borrows from `from`'s owner, so no chains form and each
// borrower points straight at an owning scalar. The owner's count is raised before the old holding
// is released.
void Zest_pattern_sv_borrow(SV* sv, SV* from) {
  MAGIC* source = pattern_magic(from);
  SV* owner = source->mg_obj ? source->mg_obj : from;
  MAGIC* mg = pattern_magic(sv);
  if (mg->mg_obj == owner) return;
  SvREFCNT_inc(owner);
  release(sv, mg);
  mg->mg_obj = owner;
  mg->mg_ptr = source->mg_ptr;
}

// A borrowing scalar returns null and is left unchanged. An owning one gives up the pointer
// without freeing it, so the caller now owns the pattern.
regexp* Zest_pattern_sv_take(SV* sv) {
  MAGIC* mg = pattern_magic(sv);
  if (mg->mg_obj) return nullptr;
  regexp* rx = reinterpret_cast<regexp*>(mg->mg_ptr);
  mg->mg_ptr = nullptr;
  return rx;
}

// Expects pattern magic on `sv`; an owning scalar is one with no mg_obj.
bool Zest_pattern_sv_owns(const SV* sv) { return !pattern_magic(sv)->mg_obj; }

regexp* Zest_pattern_sv_rx(const SV* sv) {
  MAGIC* mg = pattern_magic(sv);
  return mg ? reinterpret_cast<regexp*>(mg->mg_ptr) : nullptr;
}

// Only a reference to a PVMG that carries pattern magic counts.
SV* Zest_qr_referent(SV* sv) {
  if (!sv || !SvROK(sv)) return nullptr;
  SV* target = SvRV(sv);
  return target && SvTYPE(target) == SVt_PVMG && pattern_magic(target) ? target : nullptr;
}

// The reference is mortal, so the caller must keep it alive if it is needed beyond the current
// statement.
SV* Zest_qr_bless(SV* sv) {
  SV* ref = Zest_sv_2mortal(Zest_newRV_noinc(sv));
  Zest_sv_bless(ref, regexp_stash());
  return ref;
}
