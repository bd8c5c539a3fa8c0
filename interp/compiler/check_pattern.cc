// The check routine of split: its pattern becomes a pushre op, the string
// and the limit get their defaults.
#include "compiler/check.h"
#include "compiler/op_build.h"
#include "compiler/op_pattern.h"
#include "regex/pattern_sv.h"
#include "runtime/errors.h"
#include "values/gv.h"

// Leaves the split op with exactly three children in order: the pushre holding the pattern, then
// the string and the limit, both in scalar context; any that are missing are created.
OP* Zest_ck_split(OP* o) {
  if (o->op_flags & OPf_STACKED) Zest_croak("Missing comma after first argument to %s function", ZS_op_name[o->op_type]);
  OP* first = Zest_op_first(o);
  // A leading pushmark, live or already nulled, is dropped so that the first child is the pattern.
  if (first && (first->op_type == OP_PUSHMARK || (first->op_type == OP_NULL && first->op_targ == OP_PUSHMARK))) {
    Zest_op_sibling_splice(o, nullptr, 1, nullptr);
    Zest_op_free(first);
    first = Zest_op_first(o);
  }
  // The pattern: none is ' ', the split on runs of white space.
  OP* pattern = first ? Zest_op_sibling_splice(o, nullptr, 1, nullptr) : Zest_newSVOP(OP_CONST, 0, Zest_newSVpvn(" ", 1));
  PMOP* pm;
  // A match not bound with =~ is used as the pattern itself; anything else is compiled at run time
  // through a new match op.
  if (pattern->op_type == OP_MATCH && !(pattern->op_flags & OPf_STACKED)) {
    pm = cPMOPx(pattern);
    // An empty pattern splits into characters here, rather than reusing
    // the last successful pattern.
    if (!(pm->op_pmflags & PMf_RUNTIME) && !Zest_pattern_sv_rx(pm->op_pmregexp))
      Zest_pattern_sv_set(pm->op_pmregexp, Zest_re_compile("", 0, pm->op_pmflags & PMf_COMPILE_MASK, nullptr));
  } else {
    bool white = false;
    if (pattern->op_type == OP_CONST) {
      SV* text = static_cast<SVOP*>(pattern)->op_sv;
      white = SvPOK(text) && SvCUR(text) == 1 && SvPVX(text)[0] == ' ';
    }
    pm = cPMOPx(Zest_newPMOP(OP_MATCH, 0));
    // Only a one-character ' ' constant, which is also the default above, becomes \s+ with
    // PMf_SKIPWHITE; ',' or a two-space string stays a pattern of its own.
    if (white) {
      Zest_op_free(pattern);
      pattern = Zest_newSVOP(OP_CONST, 0, Zest_newSVpvn("\\s+", 3));
      pm->op_pmflags |= PMf_SKIPWHITE;
    }
    Zest_pmruntime(pm, pattern, nullptr, 0);
  }
  if (pm->op_pmflags & PMf_GLOBAL) Zest_ck_warner(packWARN(WARN_MISC), "Use of /g modifier is meaningless in split");
  pm->op_type = OP_PUSHRE;
  pm->op_ppaddr = ZS_ppaddr[OP_PUSHRE];
  pm->op_flags = (pm->op_flags & ~OPf_WANT) | OPf_WANT_SCALAR;
  // Spliced back in as the first child, so the string and the limit below are found as its
  // siblings.
  Zest_op_sibling_splice(o, nullptr, 0, pm);

  OP* string = Zest_op_sibling(pm);
  // A missing string defaults to $_ and a missing limit to the constant 0.
  if (!string) {
    string = Zest_newGVOP(OP_GVSV, 0, ZS_defgv);
    Zest_op_sibling_splice(o, pm, 0, string);
  }
  Zest_scalar(string);
  OP* limit = Zest_op_sibling(string);
  if (!limit) {
    limit = Zest_newSVOP(OP_CONST, 0, Zest_newSViv(0));
    Zest_op_sibling_splice(o, string, 0, limit);
  }
  Zest_scalar(limit);
  if (Zest_op_sibling(limit)) Zest_croak("Too many arguments for %s", ZS_op_desc[o->op_type]);
  return o;
}
