#include "compiler/check.h"

#include "compiler/op_build.h"
#include "runtime/errors.h"
#include "values/cv.h"
#include "values/gv.h"
#include "values/sv.h"

OP* Zest_ck_null(OP* o) { return o; }

OP* Zest_ck_svconst(OP* o) {
  SV* sv = static_cast<SVOP*>(o)->op_sv;
  if (sv && !SvIMMORTAL(sv)) SvFLAGS(sv) |= SVf_READONLY;
  return o;
}

OP* Zest_ck_fun(OP* o) {
  if (!(o->op_flags & OPf_KIDS)) {
    // `uc;` and friends work on $_.
    if ((ZS_opargs[o->op_type] & OA_DEFGV) && ZS_defgv) {
      I32 type = o->op_type;
      Zest_op_free(o);
      return Zest_newUNOP(type, 0, Zest_newGVOP(OP_GVSV, 0, ZS_defgv));
    }
    return o;
  }
  // Arguments of list-taking operators are evaluated in list context,
  // those of scalar operators in scalar context.
  U32 args = ZS_opargs[o->op_type] >> OA_ARGS_SHIFT;
  OP* kid = Zest_op_first(o);
  if (kid && kid->op_type == OP_PUSHMARK) kid = Zest_op_sibling(kid);
  if (kid && kid->op_type == OP_NULL && Zest_op_first(kid) && Zest_op_first(kid)->op_type == OP_PUSHMARK) {
    // A unary op over a nulled list: look at the list's own items.
    kid = Zest_op_sibling(Zest_op_first(kid));
  }
  for (; kid; kid = Zest_op_sibling(kid)) {
    U32 want = args & 7;
    // A list argument takes all the remaining ones.
    if (args && want != OA_LIST) args >>= OA_ARG_BITS;
    if (want == OA_LIST)
      Zest_list(kid);
    else if (want == OA_SCALAR)
      Zest_scalar(kid);
  }
  return o;
}

OP* Zest_ck_listiob(OP* o) {
  OP* kid = Zest_op_first(o);
  if (kid && kid->op_type == OP_PUSHMARK) kid = Zest_op_sibling(kid);
  if (kid && (o->op_flags & OPf_STACKED)) kid = Zest_op_sibling(kid);
  if (!kid && ZS_defgv) {
    // `print;` prints $_.
    Zest_op_append_elem(o->op_type, o, Zest_newGVOP(OP_GVSV, 0, ZS_defgv));
    return o;
  }
  for (; kid; kid = Zest_op_sibling(kid)) Zest_list(kid);
  return o;
}

OP* Zest_ck_repeat(OP* o) {
  OP* left = Zest_op_first(o);
  if (left->op_flags & OPf_PARENS) {
    o->op_private |= OPpREPEAT_DOLIST;
    OP* kids = Zest_op_sibling_splice(o, nullptr, 1, nullptr);
    if (kids->op_type != OP_LIST) kids = Zest_newLISTOP(OP_LIST, 0, kids, nullptr);
    Zest_op_null(kids);
    Zest_op_sibling_splice(o, nullptr, 0, kids);
  } else {
    Zest_scalar(o);
  }
  return o;
}

OP* Zest_ck_rvconst(OP* o) {
  OP* kid = Zest_op_first(o);
  if (!kid || kid->op_type != OP_CONST || !(kid->op_private & OPpCONST_BARE)) return o;
  svtype type;
  switch (o->op_type) {
    case OP_RV2SV:
      type = SVt_PV;
      break;
    case OP_RV2AV:
      type = SVt_PVAV;
      break;
    case OP_RV2HV:
      type = SVt_PVHV;
      break;
    case OP_RV2CV:
      type = SVt_PVCV;
      break;
    default:
      type = SVt_PVGV;
      break;
  }
  // A name after a sigil is the package variable: the glob is found (or
  // made) now, once, instead of at every run.
  GV* gv = Zest_gv_fetchsv(static_cast<SVOP*>(kid)->op_sv, GVF_ADD | GVF_ADDMULTI, type);
  OP* gvop = Zest_newGVOP(OP_GV, 0, gv);
  if (o->op_type == OP_RV2GV) {
    // `*name` and a bareword filehandle are the glob itself.
    Zest_op_free(o);
    return gvop;
  }
  Zest_op_free(Zest_op_sibling_splice(o, nullptr, 1, gvop));
  return o;
}

OP* Zest_ck_shift(OP* o) {
  if (o->op_flags & OPf_KIDS) return Zest_ck_fun(o);
  // `shift` and `pop` alone take @_ in a sub and @ARGV in the main program.
  I32 type = o->op_type;
  Zest_op_free(o);
  GV* gv = ZS_compcv && !CvUNIQUE(ZS_compcv) ? ZS_defgv : ZS_argvgv;
  OP* array = Zest_newUNOP(OP_RV2AV, 0, Zest_scalar(Zest_newGVOP(OP_GV, 0, gv)));
  return Zest_newUNOP(type, 0, Zest_scalar(array));
}

void Zest_wrap_op_checker(opcode type, Zest_check_t checker, Zest_check_t* old_checker) {
  if (type >= OP_max) Zest_croak("panic: wrap_op_checker: op type %u out of range", unsigned(type));
  *old_checker = ZS_check[type];
  ZS_check[type] = checker;
}
