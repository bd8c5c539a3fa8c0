// Pattern ops: building match, qr and subst ops, compiling constant
// patterns at once and run-time ones through a regcomp op, and binding a
// target with =~ and !~.
#include "compiler/op_pattern.h"

#include "compiler/grammar_support.h"
#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "regex/pattern_sv.h"
#include "runtime/errors.h"
#include "runtime/pp.h"

namespace {

// Appends `kid` as the last child of `parent`.
void append_kid(OP* parent, OP* kid) {
  OP* last = nullptr;
  for (OP* k = Zest_op_first(parent); k; k = Zest_op_sibling(k)) last = k;
  Zest_op_sibling_splice(parent, last, 0, kid);
}

LOGOP* new_logop_over(I32 type, OP* kid, OP* other) {
  LOGOP* l = static_cast<LOGOP*>(Zest_op_alloc(sizeof(LOGOP), type, OPf_WANT_SCALAR));
  Zest_op_sibling_splice(l, nullptr, 0, kid);
  l->op_other = other;
  return l;
}

// The description of a pattern operator for messages.
const char* pattern_desc(const OP* o) {
  return o->op_type == OP_SUBST ? ZS_op_desc[OP_SUBST] : "pattern match (m//)";
}

}  // namespace

OP* Zest_newPMOP(I32 type, U32 pmflags) {
  PMOP* pm = static_cast<PMOP*>(Zest_op_alloc(sizeof(PMOP), type, 0));
  pm->op_pmflags = pmflags;
  PADOFFSET po = Zest_pad_alloc(type, PAD_CONST);
  SV* owner = Zest_pattern_sv_new(nullptr);
  // A read-only slot is shared by every pad of the sub (recursion levels
  // and closures), so one op has one compiled pattern.
  SvFLAGS(owner) |= SVf_READONLY | SVs_PADTMP;
  SvREFCNT_dec(AvARRAY(ZS_comppad)[po]);
  AvARRAY(ZS_comppad)[po] = owner;
  ZS_curpad = AvARRAY(ZS_comppad);
  pm->op_pmoffset = po;
  pm->op_pmregexp = owner;
  return pm;
}

int Zest_pattern_scope_start(OP*) { return 0; }

OP* Zest_pmruntime(OP* o, OP* expr, OP* repl, int) {
  PMOP* pm = cPMOPx(o);
  if (expr->op_type == OP_CONST) {
    STRLEN len;
    SV* text = static_cast<SVOP*>(expr)->op_sv;
    const char* s = SvPV(text, &len);
    // An empty match pattern stands for the last successful one; qr and
    // split compile it.
    if (len > 0 || o->op_type == OP_QR) {
      RegexCompileOptions options{};
      options.utf8 = SvUTF8(text);
      options.re_eval = true;  // written in the program
      Zest_pattern_sv_set(pm->op_pmregexp, Zest_re_compile(s, len, pm->op_pmflags & PMf_COMPILE_MASK, &options));
    }
    Zest_op_free(expr);
  } else {
    pm->op_pmflags |= PMf_RUNTIME;
    append_kid(o, new_logop_over(OP_REGCOMP, Zest_scalar(expr), o));
  }
  if (repl) {
    if (repl->op_type == OP_CONST && !(pm->op_pmflags & PMf_EVAL_MASK)) {
      append_kid(o, repl);
    } else {
      // The replacement runs once per match from op_pmreplstart and ends
      // in substcont, which hands its value back to the substitution.
      OP* value = Zest_scalar(repl);
      LOGOP* cont = new_logop_over(OP_SUBSTCONT, value, o);
      pm->op_pmreplstart = Zest_op_linklist(value);
      value->op_next = cont;
      cont->op_next = o;
      append_kid(o, cont);
    }
  }
  return o;
}

OP* Zest_bind_match(I32 type, OP* left, OP* right) {
  bool pattern_op = (right->op_type == OP_MATCH || right->op_type == OP_SUBST) && !(right->op_flags & OPf_STACKED);
  if (!pattern_op) {
    right = Zest_pmruntime(Zest_newPMOP(OP_MATCH, 0), right, nullptr, 0);
  }
  if (left->op_type == OP_RV2AV || left->op_type == OP_PADAV || left->op_type == OP_RV2HV ||
      left->op_type == OP_PADHV) {
    const char* what = left->op_type == OP_RV2AV || left->op_type == OP_PADAV ? "@array" : "%hash";
    Zest_ck_warner(packWARN(WARN_MISC), "Applying %s to %s will act on scalar(%s)", pattern_desc(right), what, what);
  }
  if (type == OP_NOT && right->op_type == OP_SUBST && (cPMOPx(right)->op_pmflags & PMf_NONDESTRUCT))
    Zest_yyerror("Using !~ with s///r doesn't make sense");
  left = Zest_scalar(left);
  if (right->op_type == OP_SUBST && !(cPMOPx(right)->op_pmflags & PMf_NONDESTRUCT))
    left = Zest_op_lvalue(left, OP_SUBST);
  right->op_flags |= OPf_STACKED;
  Zest_op_sibling_splice(right, nullptr, 0, left);
  if (type == OP_NOT) return Zest_newUNOP(OP_NOT, 0, Zest_scalar(right));
  return right;
}
