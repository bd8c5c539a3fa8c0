// Context propagation (void, scalar, list) and lvalue marking.
#include <cstring>

#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "compiler/grammar_support.h"

namespace {

// Replaces only the want bits of op_flags and keeps every other flag, so an op with OPf_KIDS and a
// list want that is given OPf_WANT_SCALAR keeps OPf_KIDS and now wants scalar.
void set_want(OP* o, U8 want) { o->op_flags = U8((o->op_flags & ~OPf_WANT) | want); }

// The first context given to an op wins: once any want bit is set, later calls leave the op and
// its subtree alone. Ops that return are never given a context, and after a compile error the walk
// stops.
bool skip_context(OP* o) {
  return !o || ZS_error_count || (o->op_flags & OPf_WANT) || o->op_type == OP_RETURN;
}

// The children of a statement sequence: all but the last in void context.
template <typename LastFn>
void sequence(OP* o, LastFn last_context) {
  // Only the last child takes the sequence's own context, and every earlier child is void. A
  // sequence with one child only calls last_context.
  for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) {
    if (Zest_op_sibling(kid))
      Zest_scalarvoid(kid);
    else
      last_context(kid);
  }
}

// map and grep: the start op answers in the context of the filter op;
// the body and the items keep their own.
void filter_context(OP* o) {
  // Sets the want bits of the first child only and does not descend into it.
  OP* start = Zest_op_first(o);
  if (start) set_want(start, o->op_flags & OPf_WANT);
}

}  // namespace

// Marks `o` as scalar and pushes scalar context down to its children by op type. It returns `o`,
// so calls can nest inside constructors.
OP* Zest_scalar(OP* o) {
  if (skip_context(o)) return o;
  set_want(o, OPf_WANT_SCALAR);
  switch (o->op_type) {
    case OP_GREPWHILE:
    case OP_MAPWHILE:
      filter_context(o);
      break;
    case OP_REPEAT:
      // Only the repeated operand takes scalar context; the count is not walked here.
      Zest_scalar(Zest_op_first(o));
      break;
    case OP_LIST:
    case OP_LINESEQ:
    case OP_SCOPE:
    case OP_LEAVE:
      // In scalar context a list behaves like a statement sequence: the last item gives the value
      // and the earlier ones are void.
      sequence(o, [](OP* kid) { Zest_scalar(kid); });
      break;
    case OP_AND:
    case OP_OR:
    case OP_COND_EXPR:
    case OP_DOR:
      // The first child is the condition, so it is skipped here; the builders of these ops give it
      // scalar context themselves. The remaining branches take the op's scalar context.
      for (OP* kid = Zest_op_sibling(Zest_op_first(o)); kid; kid = Zest_op_sibling(kid)) Zest_scalar(kid);
      break;
    default:
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) Zest_scalar(kid);
      break;
  }
  return o;
}

// Marks `o` as list and pushes list context down to its children by op type. It uses the same
// first-wins rule as Zest_scalar.
OP* Zest_list(OP* o) {
  if (skip_context(o)) return o;
  // An op that writes its result straight into a lexical (OA_TARGLEX with OPpTARGET_MY) is left
  // with no want bits.
  if ((ZS_opargs[o->op_type] & OA_TARGLEX) && (o->op_private & OPpTARGET_MY)) return o;
  set_want(o, OPf_WANT_LIST);
  switch (o->op_type) {
    case OP_GREPWHILE:
    case OP_MAPWHILE:
      filter_context(o);
      break;
    case OP_REPEAT:
      // The left operand is made list only for a list repetition that is not the assignment form;
      // otherwise it keeps whatever context it has.
      if ((o->op_private & OPpREPEAT_DOLIST) && !(o->op_flags & OPf_STACKED)) Zest_list(Zest_op_first(o));
      break;
    case OP_AND:
    case OP_OR:
    case OP_COND_EXPR:
    case OP_DOR:
      for (OP* kid = Zest_op_sibling(Zest_op_first(o)); kid; kid = Zest_op_sibling(kid)) Zest_list(kid);
      break;
    case OP_LINESEQ:
    case OP_SCOPE:
    case OP_LEAVE:
      sequence(o, [](OP* kid) { Zest_list(kid); });
      break;
    case OP_LIST: {
      // Unlike the scalar case, every item of a list in list context takes list context.
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) Zest_list(kid);
      break;
    }
    default:
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) Zest_list(kid);
      break;
  }
  return o;
}

namespace {

// Warns only when `what` is non-null, so callers can pass the result of void_description straight
// in.
void useless(OP* o, const char* what) {
  if (what) Zest_ck_warner(packWARN(WARN_VOID), "Useless use of %s in void context", what);
  (void)o;
}

// What a void-context op is described as when it does nothing useful.
const char* void_description(OP* o, char* buf, size_t size) {
  // Returns null when the op draws no warning in void context, or the text to name it in the
  // warning. For a constant the text is written into `buf`, which is then the result.
  switch (o->op_type) {
    case OP_GVSV:
    case OP_PADSV:
    case OP_PADAV:
    case OP_PADHV:
    case OP_PADANY:
    case OP_AELEM:
    case OP_HELEM:
    case OP_AELEMFAST:
    case OP_AELEMFAST_LEX:
    case OP_ASLICE:
    case OP_HSLICE:
      // A variable being introduced (`my`, `local`) is not useless in void context.
      return (o->op_private & OPpLVAL_INTRO) ? nullptr : ZS_op_desc[o->op_type];
    case OP_RV2GV:
    case OP_RV2SV:
    case OP_RV2AV:
    case OP_RV2HV:
      return (o->op_private & OPpLVAL_INTRO) ? nullptr : "a variable";
    case OP_CONST: {
      if (o->op_private & (OPpCONST_SHORTCIRCUIT | OPpCONST_STRICT)) return nullptr;
      SV* sv = static_cast<SVOP*>(o)->op_sv;
      if (!sv) return nullptr;
      // Numeric 0 and 1 are exempt, so a statement such as `1;` draws no warning.
      if (SvNOK(sv) && (SvNVX(sv) == 0.0 || SvNVX(sv) == 1.0)) return nullptr;
      if (SvIOK(sv) && (SvIVX(sv) == 0 || SvIVX(sv) == 1)) return nullptr;
      if (!SvOK(sv)) return "a constant (undef)";
      if (SvPOK(sv) && !(SvFLAGS(sv) & (SVf_IOK | SVf_NOK))) {
        STRLEN len = SvCUR(sv);
        // Strings are shown up to 32 bytes: a 40-byte string appears as its first 32 bytes in
        // quotes. Zest_my_snprintf keeps the text within `size`.
        Zest_my_snprintf(buf, size, "a constant (\"%.*s\")", int(len > 32 ? 32 : len), SvPVX(sv));
        return buf;
      }
      Zest_my_snprintf(buf, size, "a constant (%s)", SvPV_nolen(sv));
      return buf;
    }
    case OP_WANTARRAY:
    case OP_GV:
    case OP_AV2ARYLEN:
    case OP_REFGEN:
    case OP_SREFGEN:
    case OP_REF:
    case OP_DEFINED:
    case OP_HEX:
    case OP_OCT:
    case OP_LENGTH:
    case OP_INDEX:
    case OP_RINDEX:
    case OP_SPRINTF:
    case OP_JOIN:
    case OP_LSLICE:
    case OP_ANONLIST:
    case OP_ANONHASH:
    case OP_SORT:
    case OP_REVERSE:
    case OP_RANGE:
    case OP_FLIP:
    case OP_FLOP:
    case OP_CALLER:
    case OP_TIME:
    case OP_LOCALTIME:
    case OP_GMTIME:
      // Ops whose only effect is the value they produce.
      return ZS_op_desc[o->op_type];
    case OP_REPEAT:
      // The stacked form assigns (`x=`), so it is never useless.
      return (o->op_flags & OPf_STACKED) ? nullptr : ZS_op_desc[o->op_type];
    default:
      // Any other foldable op is pure unless it is the assignment form or writes into a lexical
      // target.
      if ((ZS_opargs[o->op_type] & OA_FOLDCONST) && !(o->op_flags & OPf_STACKED) &&
          !(o->op_private & OPpTARGET_MY))
        return ZS_op_desc[o->op_type];
      return nullptr;
  }
}

}  // namespace

namespace {
OP* scalarvoid_walk(OP* o);
}

// The void-context entry point. It walks `o` through scalarvoid_walk and then restores ZS_curcop.
OP* Zest_scalarvoid(OP* o) {
  // Warnings name the line of the statement being walked; afterwards the
  // current statement is what it was (the walked ones may be freed).
  COP* saved = ZS_curcop;
  scalarvoid_walk(o);
  ZS_curcop = saved;
  return o;
}

namespace {

OP* scalarvoid_walk(OP* o) {
  if (!o || ZS_error_count) return o;
  // Each statement op becomes the current one, so a warning raised further down the walk reports
  // that statement's line.
  if (o->op_type == OP_NEXTSTATE || o->op_type == OP_DBSTATE) ZS_curcop = static_cast<COP*>(o);
  // A scalar context given by the op's own type still becomes void.
  U8 want = o->op_flags & OPf_WANT;
  // Ops already marked list or void keep their context. Return, require and leavewhen are never
  // made void.
  if ((want && want != OPf_WANT_SCALAR) || o->op_type == OP_RETURN || o->op_type == OP_REQUIRE ||
      o->op_type == OP_LEAVEWHEN)
    return o;
  if ((ZS_opargs[o->op_type] & OA_TARGLEX) && (o->op_private & OPpTARGET_MY)) return o;
  // From here the op is void, so a later Zest_scalar or Zest_list call on it does nothing.
  set_want(o, OPf_WANT_VOID);
  switch (o->op_type) {
    case OP_POSTINC:
    case OP_I_POSTINC:
    case OP_POSTDEC:
    case OP_I_POSTDEC: {
      // A post-increment whose old value nobody reads is a pre-increment.
      I32 pre = o->op_type == OP_POSTINC     ? OP_PREINC
                : o->op_type == OP_I_POSTINC ? OP_I_PREINC
                : o->op_type == OP_POSTDEC   ? OP_PREDEC
                                             : OP_I_PREDEC;
      // The type and the ppaddr must change together, or the op would run the old function under
      // the new name. For example, `$i++;` runs as `++$i`.
      o->op_type = U16(pre);
      o->op_ppaddr = ZS_ppaddr[pre];
      break;
    }
    case OP_NULL:
      // A stacked null op is marked void, but its children are not walked.
      if (o->op_flags & OPf_STACKED) break;
      [[fallthrough]];
    case OP_NEXTSTATE:
    case OP_DBSTATE:
    case OP_ENTER:
    case OP_LINESEQ:
    case OP_LEAVE:
    case OP_SCOPE:
    case OP_LEAVELOOP:
    case OP_LEAVEGIVEN:
    case OP_LEAVEWHEN:
    case OP_LEAVETRY:
      // Container ops: every child is void, including the last one.
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) scalarvoid_walk(kid);
      break;
    case OP_LIST: {
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) scalarvoid_walk(kid);
      // A list whose value nobody takes needs no mark, unless it declares
      // variables (`my ($x, $y);`).
      OP* mark = Zest_op_first(o);
      OP* item = mark ? Zest_op_sibling(mark) : nullptr;
      // For `my ($x, $y);` the list has parens and its first item after the mark carries
      // OPpLVAL_INTRO, so the list stays. Any other unused list has its pushmark and itself
      // nulled.
      bool declaration = (o->op_flags & OPf_PARENS) && item && (item->op_private & OPpLVAL_INTRO);
      if (!declaration && mark && mark->op_type == OP_PUSHMARK) {
        Zest_op_null(mark);
        Zest_op_null(o);
      }
      break;
    }
    case OP_DOR:
    case OP_COND_EXPR:
    case OP_ENTERGIVEN:
    case OP_ENTERWHEN:
    case OP_AND:
    case OP_OR:
      // The first child is the condition and keeps its context; only the branches become void.
      for (OP* kid = Zest_op_sibling(Zest_op_first(o)); kid; kid = Zest_op_sibling(kid)) scalarvoid_walk(kid);
      break;
    case OP_SCALAR:
      Zest_scalar(o);
      break;
    case OP_GREPWHILE:
    case OP_MAPWHILE:
      filter_context(o);
      break;
    case OP_ENTEREVAL:
      Zest_scalar(o);
      break;
    default: {
      char buf[64];
      // The 64-byte buffer holds the constant's description, such as a quoted string of up to 32
      // bytes.
      const char* what = void_description(o, buf, sizeof buf);
      if (what) {
        // A warned-about constant does nothing at run time.
        useless(o, what);
        if (o->op_type == OP_CONST) Zest_op_null(o);
      }
      break;
    }
  }
  return o;
}

}  // namespace

// Maps the public context codes onto the three walkers. Any other value croaks.
OP* Zest_op_contextualize(OP* o, I32 context) {
  switch (context) {
    case WANT_SCALAR_CONTEXT:
      return Zest_scalar(o);
    case WANT_LIST_CONTEXT:
      return Zest_list(o);
    case WANT_VOID_CONTEXT:
      return Zest_scalarvoid(o);
    default:
      Zest_croak("panic: op_contextualize bad context %ld", long(context));
  }
}

OP* Zest_sawparens(OP* o) {
  if (o) o->op_flags |= OPf_PARENS;
  return o;
}

// Marks `o` as something the op `type` modifies; `type` 0 means `local`. Ops that cannot be
// modified are reported as a compile error. It recurses through lists, the branches of a
// conditional and null wrappers.
OP* Zest_op_lvalue_flags(OP* o, I32 type, U32 flags) {
  if (!o || ZS_error_count) return o;
  switch (o->op_type) {
    case OP_UNDEF:
      // `undef` on the left is returned unmarked.
      return o;
    case OP_STUB:
      // Empty parentheses `()` can be assigned to; a bare stub cannot.
      if (o->op_flags & OPf_PARENS) break;
      goto nomod;
    case OP_PADAV:
    case OP_PADHV:
    case OP_RV2AV:
    case OP_RV2HV:
      // With parens under refgen, such as `\(@a)`, the aggregate is returned unmarked. Otherwise
      // OPf_REF makes it yield the container itself rather than its elements.
      if (type == OP_REFGEN && (o->op_flags & OPf_PARENS)) return o;
      o->op_flags |= OPf_REF;
      [[fallthrough]];
    case OP_PADSV:
    case OP_RV2SV:
    case OP_GVSV:
    case OP_RV2GV:
    case OP_AELEM:
    case OP_HELEM:
    case OP_ASLICE:
    case OP_HSLICE:
    case OP_AELEMFAST:
    case OP_AELEMFAST_LEX:
    case OP_AV2ARYLEN:
    case OP_POS:
    case OP_VEC:
    case OP_SUBSTR:
    case OP_KEYS:
    case OP_ENTERSUB:
    case OP_SASSIGN:
    case OP_AASSIGN:
    case OP_ANDASSIGN:
    case OP_ORASSIGN:
    case OP_DORASSIGN:
    case OP_PREINC:
    case OP_PREDEC:
    case OP_I_PREINC:
    case OP_I_PREDEC:
      break;
    case OP_LIST:
    case OP_COND_EXPR:
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid))
        if (o->op_type == OP_LIST || kid != Zest_op_first(o)) Zest_op_lvalue_flags(kid, type, flags);
      break;
    case OP_NULL:
      // A null op with OPf_SPECIAL is a `do BLOCK`, which cannot be modified.
      if (o->op_flags & OPf_SPECIAL) goto nomod;  // do BLOCK
      if (!(o->op_flags & OPf_KIDS)) break;
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) Zest_op_lvalue_flags(kid, type, flags);
      break;
    case OP_PUSHMARK:
      // The list's mark is returned unmarked.
      return o;
    default:
    nomod: {
      // Loop lists and call arguments are only aliased, never assigned.
      if (type == OP_NULL || type == OP_GREPSTART || type == OP_ENTERSUB || type == OP_REFGEN) return o;
      const char* what = (o->op_type == OP_NULL && (o->op_flags & OPf_SPECIAL)) ? "do block" : ZS_op_desc[o->op_type];
      // The message names the op being built, or `local` when `type` is 0.
      const char* in = type == 0 ? "local" : ZS_op_desc[type];
      Zest_yyerror_fmt("Can't modify %s in %s", what, in);
      return o;
    }
  }
  // Every modifiable op gets OPf_MOD, except under OP_LEAVESUBLV.
  if (type != OP_LEAVESUBLV) o->op_flags |= OPf_MOD;
  // Assignment targets are also flagged OPf_SPECIAL and OPf_REF.
  if (type == OP_AASSIGN || type == OP_SASSIGN) o->op_flags |= OPf_SPECIAL | OPf_REF;
  // `local` introduces the target, so OPpLVAL_INTRO is set on it.
  if (type == 0) o->op_private |= OPpLVAL_INTRO;
  return o;
}
