// Logical and conditional operators.  The short-circuit forms are logical
// ops: they either leave their operand as the result and go on with the
// next op, or continue with their other branch (op_other).
#include "runtime/pp_operators.h"
#include "values/cv.h"
#include "values/hv.h"
#include "values/mg.h"

namespace {

inline OP* other_branch() { return static_cast<LOGOP*>(ZS_op)->op_other; }

// A tied array or hash counts as defined whatever it holds.
inline bool tied(const SV* sv) { return SvRMAGICAL(sv) && Zest_mg_find(sv, 'P'); }

bool is_defined(SV* sv) {
  if (!sv || !SvANY(sv)) return false;
  switch (SvTYPE(sv)) {
    case SVt_PVAV:
      return AvMAX(reinterpret_cast<AV*>(sv)) >= 0 || SvGMAGICAL(sv) || tied(sv);
    case SVt_PVHV:
      return HvARRAY(reinterpret_cast<HV*>(sv)) || SvGMAGICAL(sv) || tied(sv);
    case SVt_PVCV:
      return CvROOT(reinterpret_cast<CV*>(sv)) || CvXSUB(reinterpret_cast<CV*>(sv));
    default:
      SvGETMAGIC(sv);
      return SvOK(sv);
  }
}

}  // namespace

// and, andassign: a false value is the result; a true one goes on with the
// right side (andassign keeps it on the stack for the assignment).
OP* Zest_pp_and() {
  Zest_async_check();
  if (!SvTRUE(*ZS_stack_sp)) return ZS_op->op_next;
  if (ZS_op->op_type == OP_AND) --ZS_stack_sp;
  return other_branch();
}

OP* Zest_pp_or() {
  Zest_async_check();
  if (SvTRUE(*ZS_stack_sp)) return ZS_op->op_next;
  if (ZS_op->op_type == OP_OR) --ZS_stack_sp;
  return other_branch();
}

// defined, and the defined-or forms dor and dorassign.
OP* Zest_pp_defined() {
  unsigned type = ZS_op->op_type;
  if (type == OP_DOR || type == OP_DORASSIGN) {
    Zest_async_check();
    if (is_defined(*ZS_stack_sp)) return ZS_op->op_next;
    if (type == OP_DOR) --ZS_stack_sp;
    return other_branch();
  }
  SV** sp = ZS_stack_sp;
  if (ZS_op->op_flags & OPf_KIDS) {
    *sp = is_defined(*sp) ? &ZS_sv_yes : &ZS_sv_no;
  } else {
    sp = Zest_stack_extend(sp, 1);
    *++sp = &ZS_sv_no;
    ZS_stack_sp = sp;
  }
  return ZS_op->op_next;
}

OP* Zest_pp_cond_expr() {
  Zest_async_check();
  SV* condition = *ZS_stack_sp--;
  return SvTRUE(condition) ? other_branch() : ZS_op->op_next;
}

OP* Zest_pp_xor() {
  SV** sp = ZS_stack_sp;
  bool left = SvTRUE(sp[-1]);
  bool right = SvTRUE(sp[0]);
  sp[-1] = left != right ? &ZS_sv_yes : &ZS_sv_no;
  ZS_stack_sp = sp - 1;
  return ZS_op->op_next;
}

OP* Zest_pp_not() {
  if (Zest_unary_overloaded(not_amg)) return ZS_op->op_next;
  SV** sp = ZS_stack_sp;
  *sp = SvTRUE(*sp) ? &ZS_sv_no : &ZS_sv_yes;
  return ZS_op->op_next;
}
