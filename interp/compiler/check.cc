#include "compiler/check.h"

#include "compiler/grammar_support.h"
#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "runtime/pp_data.h"
#include "runtime/pp_sub.h"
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
    if (want == OA_AVREF || want == OA_HVREF) {
      // push @a, shift, keys %h: the container itself is the operand.
      if (kid->op_type == OP_RV2AV || kid->op_type == OP_PADAV || kid->op_type == OP_RV2HV ||
          kid->op_type == OP_PADHV)
        kid->op_flags |= OPf_REF;
      // push @{$h{k}}, ...: an undefined element becomes a new array.
      Zest_doref(kid);
    } else if (want == OA_SCALARREF) {
      // tie, undef: the variable itself is the operand.
      Zest_op_lvalue(Zest_scalar(kid), o->op_type);
    } else if (want == OA_LIST)
      Zest_list(kid);
    else if (want == OA_SCALAR)
      Zest_scalar(kid);
  }
  // An argument the op cannot do without was not given (an op that
  // defaults to $_ has its own rule).
  if (!(ZS_opargs[o->op_type] & OA_DEFGV)) {
    for (; args; args >>= OA_ARG_BITS) {
      U32 want = args & ((1u << OA_ARG_BITS) - 1);
      if (want != OA_LIST && !(want & OA_OPTIONAL)) {
        Zest_yyerror_fmt("Not enough arguments for %s", ZS_op_desc[o->op_type]);
        break;
      }
    }
  }
  return o;
}

OP* Zest_ck_join(OP* o) { return Zest_ck_fun(o); }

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
  // Strict refs is decided when the statement is compiled.
  if (ZS_hints & HINT_STRICT_REFS) o->op_private |= OPpHINT_STRICT_REFS;
  OP* kid = Zest_op_first(o);
  if (!kid || kid->op_type != OP_CONST || !(kid->op_private & OPpCONST_BARE)) return o;
  // The glob lookup checks strict vars against the hints in force.
  ZS_compiling.cop_hints = ZS_hints;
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
  STRLEN errors = Zest_queued_error_mark();
  GV* gv = Zest_gv_fetchsv(static_cast<SVOP*>(kid)->op_sv, GVF_ADD | GVF_ADDMULTI, type);
  Zest_count_queued_errors(errors);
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

OP* Zest_ck_grep(OP* o) {
  I32 while_type = o->op_type == OP_GREPSTART ? OP_GREPWHILE : OP_MAPWHILE;
  OP* pushmark = Zest_op_first(o);
  OP* body = pushmark ? Zest_op_sibling(pushmark) : nullptr;
  if (!body) {
    Zest_yyerror_fmt("Not enough arguments for %s", ZS_op_desc[o->op_type]);
    return o;
  }
  if (o->op_flags & OPf_STACKED) {
    // `map { ... } LIST`: the block arrives wrapped in a null op.
    OP* block = Zest_op_first(body);
    if (!block || (block->op_type != OP_SCOPE && block->op_type != OP_LEAVE))
      Zest_croak("panic: ck_grep, type=%u", unsigned(o->op_type));
    o->op_flags &= ~OPf_STACKED;
  } else {
    // `map EXPR, LIST`: the expression is the body.
    OP* expr = Zest_op_sibling_splice(o, pushmark, 1, nullptr);
    body = Zest_newUNOP(OP_NULL, 0, expr);
    Zest_op_sibling_splice(o, pushmark, 0, body);
  }
  OP* inner = Zest_op_first(body);
  if (while_type == OP_MAPWHILE)
    Zest_list(inner);
  else
    Zest_scalar(inner);
  // The body runs once per item as the filter op's other branch and
  // comes back to the filter op; the items are pushed before the start op.
  LOGOP* filter = static_cast<LOGOP*>(Zest_op_alloc(sizeof(LOGOP), while_type, 0));
  filter->op_other = Zest_op_linklist(body);
  body->op_next = filter;
  OP* item = Zest_op_sibling(body);
  pushmark->op_next = item ? Zest_op_linklist(item) : o;
  for (; item; item = Zest_op_sibling(item)) {
    Zest_list(item);
    OP* next = Zest_op_sibling(item);
    item->op_next = next ? Zest_op_linklist(next) : o;
  }
  o->op_next = filter;
  filter->op_next = pushmark;
  filter->op_first = o;
  filter->op_flags |= OPf_KIDS;
  filter->op_private = 1;
  o->op_moresib = 0;
  o->op_sibparent = filter;
  filter->op_targ = Zest_pad_alloc(while_type, PAD_TMP);
  return filter;
}

OP* Zest_ck_subr(OP* o) {
  OP* list = Zest_op_first(o);
  OP* kid = list ? Zest_op_first(list) : nullptr;
  if (kid && kid->op_type == OP_PUSHMARK) kid = Zest_op_sibling(kid);
  OP* first_arg = kid;
  // Arguments are passed as a list; the last child names the sub.
  for (; kid && Zest_op_sibling(kid); kid = Zest_op_sibling(kid)) Zest_list(kid);
  if (kid && Zest_op_class(kid) == OA_METHOP && first_arg && first_arg != kid && first_arg->op_type == OP_CONST) {
    // A class name as invocant is a string, never a strict bareword.
    first_arg->op_private &= ~(OPpCONST_BARE | OPpCONST_STRICT);
  }
  if (ZS_hints & HINT_STRICT_REFS) o->op_private |= OPpENTERSUB_STRICT;
  return o;
}

OP* Zest_ck_spair(OP* o) {
  OP* list = Zest_op_first(o);
  if (!list || list->op_type != OP_NULL || !Zest_op_first(list)) return Zest_ck_fun(o);
  OP* pushmark = Zest_op_first(list);
  for (OP* kid = Zest_op_sibling(pushmark); kid; kid = Zest_op_sibling(kid)) Zest_op_lvalue(kid, o->op_type);
  // One scalar operand (or a whole array, hash or sub) needs no list:
  // the single form of the op takes it.
  OP* only = Zest_op_sibling(pushmark);
  if (!only || Zest_op_sibling(only)) return o;
  bool whole = o->op_type == OP_REFGEN &&
               (only->op_type == OP_RV2CV ||
                (!(only->op_flags & OPf_PARENS) && (only->op_type == OP_RV2AV || only->op_type == OP_PADAV ||
                                                    only->op_type == OP_RV2HV || only->op_type == OP_PADHV)));
  if (!whole && (only->op_flags & OPf_WANT) != OPf_WANT_SCALAR) return o;
  Zest_op_free(Zest_op_sibling_splice(list, nullptr, 1, nullptr));
  o->op_type = U16(o->op_type + 1);
  o->op_ppaddr = ZS_ppaddr[o->op_type];
  return o;
}

OP* Zest_ck_exists(OP* o) {
  OP* kid = Zest_op_first(o);
  if (!kid) return Zest_ck_fun(o);
  switch (kid->op_type) {
    case OP_RV2CV:
      o->op_private |= OPpEXISTS_SUB;
      kid->op_flags |= OPf_SPECIAL;
      break;
    case OP_AELEM:
      o->op_flags |= OPf_SPECIAL;
      [[fallthrough]];
    case OP_HELEM:
      // The element's container and subscript are the operands.
      Zest_op_null(kid);
      break;
    default:
      Zest_yyerror("exists argument is not a HASH or ARRAY element or a subroutine");
      break;
  }
  return o;
}

OP* Zest_ck_delete(OP* o) {
  OP* kid = Zest_op_first(o);
  if (!kid) return Zest_ck_fun(o);
  if (kid->op_private & OPpLVAL_INTRO) o->op_private |= OPpLVAL_INTRO;
  switch (kid->op_type) {
    case OP_ASLICE:
      o->op_flags |= OPf_SPECIAL;
      [[fallthrough]];
    case OP_HSLICE:
      o->op_private |= OPpSLICE;
      Zest_op_null(kid);
      break;
    case OP_AELEM:
      o->op_flags |= OPf_SPECIAL;
      [[fallthrough]];
    case OP_HELEM:
      Zest_op_null(kid);
      break;
    default:
      Zest_yyerror("delete argument is not a HASH or ARRAY element or slice");
      break;
  }
  return o;
}

OP* Zest_ck_defined(OP* o) {
  OP* kid = Zest_op_first(o);
  if (kid && kid->op_type == OP_RV2CV) kid->op_flags |= OPf_SPECIAL;
  return Zest_ck_fun(o);
}

void Zest_wrap_op_checker(opcode type, Zest_check_t checker, Zest_check_t* old_checker) {
  if (type >= OP_max) Zest_croak("panic: wrap_op_checker: op type %u out of range", unsigned(type));
  *old_checker = ZS_check[type];
  ZS_check[type] = checker;
}

OP* Zest_ck_readline(OP* o) {
  OP* kid = (o->op_flags & OPf_KIDS) ? Zest_op_first(o) : nullptr;
  while (kid && (kid->op_type == OP_PUSHMARK || (kid->op_type == OP_NULL && kid->op_targ == OP_PUSHMARK)))
    kid = Zest_op_sibling(kid);
  if (kid) return Zest_ck_fun(o);
  // <> and readline(): the ARGV handle, which walks the files named in
  // @ARGV (or standard input).
  I32 type = o->op_type;
  I32 flags = o->op_flags & ~OPf_KIDS;
  Zest_op_free(o);
  return Zest_newUNOP(type, flags, Zest_newGVOP(OP_GV, 0, ZS_argvgv));
}
