// Sub calls and returns.  A script sub gets a SUB context, the pad of its
// new recursion depth and, when called with arguments, its own @_ whose
// elements are borrowed from the caller's stack; a native sub is called
// directly inside a scope.
#include "runtime/pp_sub.h"

#include <cstdlib>
#include <cstring>

#include "compiler/pad.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp_data.h"
#include "runtime/pp_eval.h"
#include "runtime/pp_packages.h"
#include "runtime/runloop.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"

AV* ZS_defav = nullptr;

namespace {

// Where the running sub's @_ is held: the array slot of *_ (ZS_defav then
// mirrors it for the ops that read it directly), or ZS_defav itself
// before the symbol table exists.
inline AV** defav_home() { return ZS_defgv && GvGP(ZS_defgv) ? &GvAV(ZS_defgv) : &ZS_defav; }

constexpr I32 kDeepRecursion = 100;

// The name a message gives a sub: its glob's full name, or its own.
const char* sub_name(CV* cv) {
  if (CvANON(cv)) return nullptr;
  if (GV* gv = CvGV(cv)) {
    SV* name = Zest_sv_newmortal();
    Zest_gv_efullname4(name, gv, nullptr, true);
    return SvPV_nolen(name);
  }
  return CvNAME(cv);
}

[[noreturn]] void undefined_sub(CV* cv) {
  const char* name = sub_name(cv);
  if (name) Zest_croak("Undefined subroutine &%s called", name);
  Zest_croak("Undefined subroutine called");
}

[[noreturn]] void non_lvalue_call(CV* cv) {
  const char* name = sub_name(cv);
  Zest_croak("Can't modify non-lvalue subroutine call of &%s", name ? name : "__ANON__");
}

// The lvalue bits of the running entersub that apply to its frame: all of
// them when the call's want is known; otherwise those of the enclosing
// lvalue sub's own call (`inherited`), or none when the op has none.
U8 call_lvalue_bits(U8 inherited) {
  if (ZS_op->op_flags & OPf_WANT) return OPpENTERSUB_LVAL_MASK;
  if (!(ZS_op->op_private & OPpENTERSUB_LVAL_MASK)) return 0;
  return inherited;
}

inline bool is_lvalue_cv(const CV* cv) { return CvFLAGS(cv) & CVf_LVALUE; }

// An lvalue use of a call's result, not merely an argument of another call.
inline bool lvalue_use(U16 bits) { return (bits & OPpENTERSUB_LVAL_MASK) == OPpENTERSUB_LVAL; }

[[noreturn]] void undefined_glob_sub(GV* gv) {
  SV* name = Zest_sv_newmortal();
  Zest_gv_efullname4(name, gv, nullptr, true);
  Zest_croak("Undefined subroutine &%s called", SvPV_nolen(name));
}

// The sub in a glob's code slot (not a cached inherited method).
CV* glob_sub(GV* gv) {
  CV* cv = GvGP(gv) && !GvCVGEN(gv) ? GvCV(gv) : nullptr;
  if (!cv) undefined_glob_sub(gv);
  return cv;
}

// Step one of a call: the code value the popped callee value stands for.
CV* find_callee(SV* sv) {
  if (!sv) Zest_croak("Not a CODE reference");
  if ((SvFLAGS(sv) & (SVf_ROK | SVs_GMG)) == SVf_ROK) {
    SV* target = SvRV(sv);
    if (SvTYPE(target) == SVt_PVCV && !SvOBJECT(target)) return reinterpret_cast<CV*>(target);
  }
  switch (SvTYPE(sv)) {
    case SVt_PVCV:
      return reinterpret_cast<CV*>(sv);
    case SVt_PVGV:
      if (isGV_with_GP(sv)) return glob_sub(reinterpret_cast<GV*>(sv));
      break;
    case SVt_PVAV:
    case SVt_PVHV:
      Zest_croak("Not a CODE reference");
    default:
      break;
  }
  SvGETMAGIC(sv);
  if (SvROK(sv)) {
    SV* target = SvRV(sv);
    if (SvTYPE(target) != SVt_PVCV) Zest_croak("Not a CODE reference");
    return reinterpret_cast<CV*>(target);
  }
  if (!SvOK(sv)) Zest_croak("Can't use an undefined value as %s reference", "a subroutine");
  if (sv == &ZS_sv_yes) return nullptr;
  STRLEN len;
  const char* name = Zest_sv_2pv_flags(sv, &len, 0);
  if (ZS_op->op_private & OPpENTERSUB_STRICT)
    Zest_croak("Can't use string (\"%.32s\"%s) as a subroutine ref while \"strict refs\" in use", name,
               len > 32 ? "..." : "");
  GV* gv = Zest_gv_fetchsv(sv, GVF_ADD, SVt_PVCV);
  return glob_sub(gv);
}

// A pad for a further recursion depth: fresh variables and targets,
// shared constants and closed-over outer variables.
AV* new_depth_pad(CV* cv, AV* first) {
  PADLIST* padlist = CvPADLIST(cv);
  PADNAMELIST* names = padlist->names;
  AV* pad = Zest_newAV();
  ptrdiff_t fill = AvFILLp(first);
  Zest_av_extend(pad, fill);
  for (ptrdiff_t ix = 1; ix <= fill; ++ix) {
    PADNAME* name = ix <= names->fill ? names->names[ix] : nullptr;
    SV* sv = Zest_pad_new_slot(name, AvARRAY(first)[ix]);
    Zest_av_store(pad, ix, sv);
  }
  return pad;
}

// Slot 0 of a pad: that depth's @_, non-owning and made owning on demand.
AV* defarray_of(AV* pad) {
  SV** slot = &AvARRAY(pad)[0];
  if (AvFILLp(pad) < 0 || !*slot) {
    AV* av = Zest_newAV();
    SvFLAGS(av) = (SvFLAGS(av) & ~SVpav_REAL) | SVpav_REIFY;
    Zest_av_store(pad, 0, reinterpret_cast<SV*>(av));
    slot = &AvARRAY(pad)[0];
  }
  return reinterpret_cast<AV*>(*slot);
}

// Borrows the arguments into @_ as a block of pointers.
void fill_defarray(AV* av, SV** first, ptrdiff_t count) {
  if (count > AvMAX(av) + 1) {
    // Storage given back by shift is reused before growing.
    AvMAX(av) += AvARRAY(av) - AvALLOC(av);
    AvARRAY(av) = AvALLOC(av);
    if (count > AvMAX(av) + 1) Zest_av_extend(av, count - 1);
  }
  if (count) memcpy(AvARRAY(av), first, count * sizeof(SV*));
  AvFILLp(av) = count - 1;
}

void warn_deep_recursion(CV* cv) {
  if (CvDEPTH(cv) == kDeepRecursion && Zest_ckwarn(packWARN(WARN_RECURSION))) Zest_sub_crush_depth(cv);
}

OP* call_native(CV* cv, SV** sp, bool hasargs, U8 gimme) {
  Zest_push_scope();
  Zest_savetmps();
  I32 markix = *ZS_markstack_ptr;
  if (!hasargs && ZS_defav) {
    // &native; sees the caller's @_ as its arguments.
    ptrdiff_t count = AvFILLp(ZS_defav) + 1;
    sp = Zest_stack_extend(sp, count);
    for (ptrdiff_t i = 0; i < count; ++i) {
      SV* elem = AvARRAY(ZS_defav)[i];
      *++sp = elem ? elem : &ZS_sv_undef;
    }
  } else {
    for (SV** p = ZS_stack_base + markix + 1; p <= sp; ++p)
      if (SvFLAGS(*p) & SVs_PADTMP) *p = Zest_sv_mortalcopy_flags(*p, SVFL_GMAGIC);
  }
  ZS_stack_sp = sp;
  OP* next = ZS_op->op_next;
  CvXSUB(cv)(cv);
  if (gimme == WANT_SCALAR) {
    SV** base = ZS_stack_base + markix;
    if (ZS_stack_sp == base)
      *++ZS_stack_sp = &ZS_sv_undef;
    else if (ZS_stack_sp > base + 1) {
      base[1] = *ZS_stack_sp;
      ZS_stack_sp = base + 1;
    }
  }
  Zest_pop_scope();
  return next;
}

}  // namespace

void Zest_sub_crush_depth(CV* cv) {
  const char* name = sub_name(cv);
  if (name)
    Zest_warner(packWARN(WARN_RECURSION), "Deep recursion on subroutine \"%s\"", name);
  else
    Zest_warner(packWARN(WARN_RECURSION), "Deep recursion on anonymous subroutine");
}

AV* Zest_pad_for_depth(CV* cv, I32 depth) {
  PADLIST* padlist = CvPADLIST(cv);
  if (depth > padlist->max) {
    padlist->pads = static_cast<AV**>(Zest_realloc(padlist->pads, (depth + 1) * sizeof(AV*)));
    for (ptrdiff_t i = padlist->max + 1; i <= depth; ++i) padlist->pads[i] = nullptr;
    padlist->max = depth;
  }
  if (!padlist->pads[depth]) padlist->pads[depth] = new_depth_pad(cv, padlist->pads[1]);
  return padlist->pads[depth];
}

void Zest_clear_defarray(AV* av, bool abandon) {
  if (!abandon && SvREFCNT(av) == 1 && !SvMAGICAL(av)) {
    Zest_av_clear(av);
    SvFLAGS(av) = (SvFLAGS(av) & ~SVpav_REAL) | SVpav_REIFY;
    return;
  }
  AV* fresh = Zest_newAV();
  SvFLAGS(fresh) = (SvFLAGS(fresh) & ~SVpav_REAL) | SVpav_REIFY;
  if (AvMAX(av) >= 0) Zest_av_extend(fresh, AvMAX(av));
  AvARRAY(ZS_comppad)[0] = reinterpret_cast<SV*>(fresh);
  SvREFCNT_dec(av);
}

OP* Zest_pp_entersub() {
  SV** sp = ZS_stack_sp;
  SV* callee = *sp--;
  bool hasargs = ZS_op->op_flags & OPf_STACKED;
  CV* cv = find_callee(callee);
  if (!cv) {
    // An import that was not found: the call does nothing.
    I32 markix = Zest_pop_mark();
    if (hasargs) sp = ZS_stack_base + markix;
    if (Zest_op_gimme(ZS_op) == WANT_SCALAR) *++sp = &ZS_sv_undef;
    ZS_stack_sp = sp;
    return ZS_op->op_next;
  }
  I32 saveix = ZS_savestack_ix;
  if (!CvROOT(cv) && !CvXSUB(cv)) undefined_sub(cv);
  if (CvCLONE(cv) && !(CvFLAGS(cv) & CVf_CLONED)) Zest_croak("Closure prototype called");
  U8 gimme = Zest_op_gimme(ZS_op);
  if (CvXSUB(cv)) {
    if (lvalue_use(ZS_op->op_private & call_lvalue_bits(Zest_is_lvalue_sub())) && !is_lvalue_cv(cv))
      non_lvalue_call(cv);
    return call_native(cv, sp, hasargs, gimme);
  }

  SV** mark = ZS_stack_base + Zest_pop_mark();
  for (SV** p = mark + 1; p <= sp; ++p) {
    if (SvFLAGS(*p) & SVs_PADTMP) *p = Zest_sv_mortalcopy_flags(*p, SVFL_GMAGIC);
    SvFLAGS(*p) &= ~SVs_TEMP;
  }
  // The lvalue bits that apply come from the caller's own frame when this
  // call's want is not known (it returns what the caller returns).
  U16 frame_bits = ZS_op->op_private & (OPpENTERSUB_DEREF | call_lvalue_bits(Zest_is_lvalue_sub()));
  if (lvalue_use(frame_bits) && !is_lvalue_cv(cv)) non_lvalue_call(cv);
  Context* cx = Zest_cx_pushblock(CXt_SUB | (hasargs ? CXF_HASARGS : 0), gimme, mark, saveix);
  SubFrame* frame = Zest_cx_sub(cx);
  frame->cv = reinterpret_cast<CV*>(SvREFCNT_inc(cv));
  frame->olddepth = CvDEPTH(cv);
  frame->prevcomppad = ZS_comppad;
  frame->retop = ZS_op->op_next;
  frame->savearray = nullptr;
  cx->blk_u16 = frame_bits;

  I32 depth = ++CvDEPTH(cv);
  AV* pad = depth >= 2 ? Zest_pad_for_depth(cv, depth) : CvPADLIST(cv)->pads[1];
  ZS_comppad = pad;
  if (hasargs) {
    AV* av = defarray_of(pad);
    AV** home = defav_home();
    frame->savearray = *home;
    *home = reinterpret_cast<AV*>(SvREFCNT_inc(av));
    ZS_defav = av;
    fill_defarray(av, mark + 1, sp - mark);
  }
  ZS_curpad = AvARRAY(pad);
  ZS_stack_sp = sp;
  warn_deep_recursion(cv);
  return CvSTART(cv);
}

void Zest_cx_popsub(Context* cx) {
  SubFrame* frame = Zest_cx_sub(cx);
  if (ZS_savestack_ix > cx->blk_oldsaveix) Zest_leave_scope(cx->blk_oldsaveix);
  if (cx->cx_type & CXF_HASARGS) {
    AV** home = defav_home();
    AV* current = *home;
    *home = frame->savearray;
    frame->savearray = nullptr;
    ZS_defav = *home;
    SvREFCNT_dec(current);
    AV* av = reinterpret_cast<AV*>(AvARRAY(ZS_comppad)[0]);
    if (AvREAL(av)) {
      Zest_clear_defarray(av, false);
    } else {
      // Give the storage shifted off the front back to the array.
      AvMAX(av) += AvARRAY(av) - AvALLOC(av);
      AvARRAY(av) = AvALLOC(av);
      AvFILLp(av) = -1;
    }
  }
  ZS_comppad = frame->prevcomppad;
  ZS_curpad = ZS_comppad ? AvARRAY(ZS_comppad) : nullptr;
  CvDEPTH(frame->cv) = frame->olddepth;
}

namespace {

// Pops a SUB frame whose return values are in place; its return op.
OP* pop_sub_frame(Context* cx) {
  SubFrame* frame = Zest_cx_sub(cx);
  OP* retop = frame->retop;
  CV* cv = frame->cv;
  Zest_cx_popsub(cx);
  Zest_cx_popblock(cx);
  SvREFCNT_dec(cv);
  return retop;
}

}  // namespace

OP* Zest_pp_leavesub() {
  Context* cx = Zest_cx_current();
  if (cx->cx_type & CXF_MULTICALL) return nullptr;
  // A body compiled before its sub was marked lvalue still ends here.
  if (is_lvalue_cv(Zest_cx_sub(cx)->cv)) return Zest_pp_leavesublv();
  Zest_cx_leave_values(cx, 0);
  return pop_sub_frame(cx);
}

namespace {

// Refuses a value an lvalue sub cannot hand out for assignment.
void check_lvalue_return(SV* sv) {
  if (SvFLAGS(sv) & SVs_PADTMP)
    Zest_croak("Can't return a temporary from lvalue subroutine");
  if (SvREADONLY(sv))
    Zest_croak("Can't return %s from lvalue subroutine", sv == &ZS_sv_undef ? "undef" : "a readonly value");
}

// An undefined scalar result of a call used for auto-vivification
// becomes a reference of the kind the call's frame asks for.
void vivify_scalar_result(const Context* cx) {
  U16 deref = cx->blk_u16 & OPpENTERSUB_DEREF;
  if (!deref || cx->blk_gimme != WANT_SCALAR) return;
  SV* top = *ZS_stack_sp;
  SvGETMAGIC(top);
  if (!SvOK(top)) *ZS_stack_sp = Zest_vivify_ref(top, deref);
}

}  // namespace

OP* Zest_pp_leavesublv() {
  Context* cx = Zest_cx_current();
  if (cx->cx_type & CXF_MULTICALL) return nullptr;
  SV** base = ZS_stack_base + cx->blk_oldsp;
  if (cx->blk_gimme == WANT_VOID) {
    ZS_stack_sp = base;
  } else if (lvalue_use(cx->blk_u16)) {
    if (cx->blk_gimme == WANT_SCALAR) {
      if (ZS_stack_sp == base) Zest_croak("Can't return undef from lvalue subroutine");
      check_lvalue_return(*ZS_stack_sp);
    } else {
      for (SV** p = base + 1; p <= ZS_stack_sp; ++p)
        if (*p != &ZS_sv_undef) check_lvalue_return(*p);
    }
    Zest_leave_adjust_stacks(base, base, cx->blk_gimme, 3);
  } else {
    Zest_leave_adjust_stacks(base, base, cx->blk_gimme, 2);
  }
  vivify_scalar_result(cx);
  return pop_sub_frame(cx);
}

namespace {

// The lvalue bits of the sub frame at or below `from` when its sub is an
// lvalue sub.
U8 lvalue_bits_below(I32 from) {
  StackInfo* si = ZS_curstackinfo;
  for (I32 i = from; i >= 0; --i) {
    const Context* cx = &si->si_cxstack[i];
    U8 type = cx->cx_type & CXTYPEMASK;
    if (type == CXt_EVAL || type == CXt_FORMAT) return 0;
    if (type != CXt_SUB || (cx->cx_type & CXF_SUB_RE_FAKE)) continue;
    return is_lvalue_cv(Zest_cx_sub(const_cast<Context*>(cx))->cv) ? U8(cx->blk_u16 & 0xff) : 0;
  }
  return 0;
}

}  // namespace

U8 Zest_is_lvalue_sub() {
  StackInfo* si = ZS_curstackinfo;
  return lvalue_bits_below(si->si_cxix);
}

U8 Zest_was_lvalue_sub() {
  StackInfo* si = ZS_curstackinfo;
  I32 i = si->si_cxix;
  while (i >= 0 && (si->si_cxstack[i].cx_type & CXTYPEMASK) != CXt_SUB) --i;
  return i > 0 ? lvalue_bits_below(i - 1) : 0;
}

namespace {

inline bool is_sub_like(const Context* cx) {
  U8 type = cx->cx_type & CXTYPEMASK;
  return (type == CXt_SUB && !(cx->cx_type & CXF_SUB_RE_FAKE)) || type == CXt_FORMAT || type == CXt_EVAL;
}

I32 innermost_sub_like(const StackInfo* si, I32 from) {
  for (I32 i = from; i >= 0; --i)
    if (is_sub_like(&si->si_cxstack[i])) return i;
  return -1;
}

}  // namespace

OP* Zest_pp_return() {
  SV** mark = ZS_stack_base + Zest_pop_mark();
  StackInfo* si = ZS_curstackinfo;
  I32 cxix = innermost_sub_like(si, si->si_cxix);
  if (cxix < 0) {
    if (si->si_type != STACK_SORT) Zest_croak("Can't return outside a subroutine");
    // The end of a sort comparison.
    if (si->si_cxix > 0) {
      SV* top = *ZS_stack_sp;
      if (!(SvFLAGS(top) & (SVs_TEMP | SVs_PADTMP))) *ZS_stack_sp = Zest_sv_mortalcopy_flags(top, SVFL_GMAGIC);
      Zest_dounwind(0);
    }
    return nullptr;
  }
  Context* cx = &si->si_cxstack[cxix];
  SV** base = ZS_stack_base + cx->blk_oldsp;
  if (cxix < si->si_cxix) {
    bool lvalue_sub = (cx->cx_type & CXTYPEMASK) == CXt_SUB && is_lvalue_cv(Zest_cx_sub(cx)->cv);
    if (cx->blk_gimme != WANT_VOID) Zest_leave_adjust_stacks(mark, base, cx->blk_gimme, lvalue_sub ? 3 : 0);
    SV** values_top = ZS_stack_sp;
    Zest_dounwind(cxix);
    ZS_stack_sp = values_top;
  } else if (mark != base) {
    ptrdiff_t count = ZS_stack_sp - mark;
    if (count && cx->blk_gimme == WANT_LIST) {
      memmove(base + 1, mark + 1, count * sizeof(SV*));
      ZS_stack_sp = base + count;
    } else if (!count) {
      ZS_stack_sp = base;
    }
  }
  switch (cx->cx_type & CXTYPEMASK) {
    case CXt_SUB:
      return is_lvalue_cv(Zest_cx_sub(cx)->cv) ? Zest_pp_leavesublv() : Zest_pp_leavesub();
    case CXt_EVAL:
      return (cx->cx_type & CXF_TRY) ? Zest_pp_leavetry() : Zest_pp_leaveeval();
    default:
      Zest_croak("panic: return, type=%u", cx->cx_type & CXTYPEMASK);
  }
}

OP* Zest_pp_wantarray() {
  StackInfo* si = ZS_curstackinfo;
  Context* cx = nullptr;
  if (ZS_op->op_private & 0x80) {
    cx = Zest_caller_cx(1, nullptr);
  } else {
    I32 cxix = innermost_sub_like(si, si->si_cxix);
    if (cxix >= 0) cx = &si->si_cxstack[cxix];
  }
  SV* result = &ZS_sv_undef;
  if (cx && cx->blk_gimme == WANT_LIST) result = &ZS_sv_yes;
  if (cx && cx->blk_gimme == WANT_SCALAR) result = &ZS_sv_no;
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = result;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

Context* Zest_caller_cx(I32 count, Context** out_db_frame) {
  StackInfo* si = ZS_curstackinfo;
  I32 cxix = innermost_sub_like(si, si->si_cxix);
  for (;;) {
    while (cxix < 0) {
      if (!si->si_prev || si->si_type == STACK_MAIN) return nullptr;
      si = si->si_prev;
      cxix = innermost_sub_like(si, si->si_cxix);
    }
    if (count-- == 0) break;
    cxix = innermost_sub_like(si, cxix - 1);
  }
  Context* cx = &si->si_cxstack[cxix];
  if (out_db_frame) *out_db_frame = cx;
  return cx;
}

namespace {

bool called_from_debugger() {
  const char* package = ZS_curcop && ZS_curcop->cop_stash ? Zest_hv_name(ZS_curcop->cop_stash) : nullptr;
  return package && strcmp(package, "DB") == 0;
}

// caller from package DB hands the debugger the frame's arguments in
// @DB::args.
void set_debugger_args(Context* cx) {
  const SubFrame* frame = Zest_cx_sub(cx);
  AV* pad = frame->olddepth + 1 >= 2 ? Zest_pad_for_depth(frame->cv, frame->olddepth + 1)
                                      : CvPADLIST(frame->cv)->pads[1];
  AV* args = reinterpret_cast<AV*>(AvARRAY(pad)[0]);
  AV* dbargs = GvAV(Zest_gv_add_by_type(Zest_gv_fetchpv("DB::args", GVF_ADD, SVt_PVAV), SVt_PVAV));
  Zest_av_clear(dbargs);
  if (!args || SvTYPE(args) != SVt_PVAV) return;
  // The debugger's set-up makes the array borrow its elements.
  const bool owns = AvREAL(dbargs);
  for (ptrdiff_t i = 0; i <= AvFILLp(args); ++i) {
    SV* arg = AvARRAY(args)[i] ? AvARRAY(args)[i] : &ZS_sv_undef;
    Zest_av_push(dbargs, owns ? SvREFCNT_inc(arg) : arg);
  }
}

}  // namespace

OP* Zest_pp_caller() {
  SV** sp = ZS_stack_sp;
  I32 levels = 0;
  bool has_arg = ZS_op->op_flags & OPf_KIDS;
  if (has_arg) levels = static_cast<I32>(SvIV(*sp--));
  if (ZS_op->op_private & 0x80) ++levels;
  U8 gimme = Zest_op_gimme(ZS_op);
  Context* cx = levels >= 0 ? Zest_caller_cx(levels, nullptr) : nullptr;
  if (!cx) {
    if (gimme != WANT_LIST) *++sp = &ZS_sv_undef;
    ZS_stack_sp = sp;
    return ZS_op->op_next;
  }
  const COP* cop = cx->blk_oldcop;
  const char* package = cop && cop->cop_stash ? Zest_hv_name(cop->cop_stash) : nullptr;
  if (gimme != WANT_LIST) {
    SV* targ = Zest_op_targ(ZS_op);
    if (package)
      Zest_sv_setpv(targ, package);
    else
      Zest_sv_set_undef(targ);
    *++sp = package ? targ : &ZS_sv_undef;
    ZS_stack_sp = sp;
    return ZS_op->op_next;
  }
  sp = Zest_stack_extend(sp, 11);
  *++sp = package ? Zest_newSVpvn_flags(package, strlen(package), SVs_TEMP) : &ZS_sv_undef;
  const char* file = cop && cop->cop_file ? cop->cop_file : "";
  *++sp = Zest_newSVpvn_flags(file, strlen(file), SVs_TEMP);
  *++sp = Zest_sv_2mortal(Zest_newSViv(cop ? static_cast<IV>(cop->cop_line) : 0));
  U8 type = cx->cx_type & CXTYPEMASK;
  if (has_arg) {
    if (type == CXt_SUB || type == CXt_FORMAT) {
      CV* cv = Zest_cx_sub(cx)->cv;
      // The sub's full name; an anonymous sub is its package's __ANON__.
      SV* name = Zest_sv_newmortal();
      if (CvGV(cv) && !CvANON(cv)) {
        Zest_gv_efullname4(name, CvGV(cv), nullptr, true);
      } else if (!CvANON(cv) && CvNAME(cv) && strstr(CvNAME(cv), "::")) {
        Zest_sv_setpv(name, CvNAME(cv));
      } else {
        const char* package = CvSTASH(cv) ? Zest_hv_name(CvSTASH(cv)) : nullptr;
        Zest_sv_setpvf(name, "%s::%s", package ? package : "main",
                       CvANON(cv) || !CvNAME(cv) ? "__ANON__" : CvNAME(cv));
      }
      *++sp = name;
      if ((cx->cx_type & CXF_HASARGS) && called_from_debugger()) set_debugger_args(cx);
      *++sp = (cx->cx_type & CXF_HASARGS) ? &ZS_sv_yes : &ZS_sv_no;
    } else {
      *++sp = Zest_newSVpvn_flags("(eval)", 6, SVs_TEMP);
      *++sp = Zest_sv_2mortal(Zest_newSViv(0));
    }
    *++sp = cx->blk_gimme == WANT_LIST ? &ZS_sv_yes : cx->blk_gimme == WANT_SCALAR ? &ZS_sv_no : &ZS_sv_undef;
    // The text of a string eval, or the file of a require.
    const EvalFrame* eval = type == CXt_EVAL ? Zest_cx_eval(cx) : nullptr;
    if (eval && eval->cur_text) {
      *++sp = Zest_sv_2mortal(Zest_newSVsv(eval->cur_text));
      *++sp = &ZS_sv_no;
    } else if (eval && eval->namesv && Zest_cx_eval_optype(cx) == OP_REQUIRE) {
      *++sp = Zest_sv_2mortal(Zest_newSVsv(eval->namesv));
      *++sp = &ZS_sv_yes;
    } else {
      *++sp = &ZS_sv_undef;
      *++sp = &ZS_sv_undef;
    }
    *++sp = Zest_sv_2mortal(Zest_newSViv(cop ? static_cast<IV>(cop->cop_hints) : 0));
    *++sp = &ZS_sv_undef;  // warning bits
    *++sp = &ZS_sv_undef;  // hints hash
  }
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

namespace {

// Runs the prepared first op (the call, or the method lookup before it)
// and the callee's ops in a nested run loop.
void run_call(void* first) {
  ZS_op = static_cast<OP*>(first);
  ZS_op = ZS_op->op_ppaddr();
  if (ZS_op) ZS_runops();
}

}  // namespace

I32 Zest_call_sv(SV* sv, I32 flags) {
  if (flags & CALL_DISCARD) {
    Zest_push_scope();
    Zest_savetmps();
  }
  U8 want = flags & CALL_WANT;
  if (!want) want = WANT_SCALAR;
  UNOP call{};
  call.op_type = OP_ENTERSUB;
  call.op_ppaddr = Zest_pp_entersub;
  call.op_flags = want | ((flags & CALL_NOARGS) ? 0 : OPf_STACKED);
  call.op_next = nullptr;
  OP* oldop = ZS_op;
  // A method name is looked up on the first argument by a method op that
  // leads to the call; a named one is kept in the op, not pushed.
  METHOP method{};
  OP* first = &call;
  if (flags & (CALL_METHOD | CALL_METHOD_NAMED)) {
    bool named = (flags & CALL_METHOD_NAMED) && !SvROK(sv);
    method.op_type = named ? OP_METHOD_NAMED : OP_METHOD;
    method.op_ppaddr = named ? Zest_pp_method_named : Zest_pp_method;
    method.op_meth_sv = named ? sv : nullptr;
    method.op_next = &call;
    first = &method;
    if (named) sv = nullptr;
  }
  if (sv) {
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = sv;
    ZS_stack_sp = sp;
  }
  I32 base = *ZS_markstack_ptr;
  if (!(flags & CALL_EVAL)) {
    bool old_mustcatch = Zest_set_mustcatch();
    run_call(first);
    Zest_restore_mustcatch(old_mustcatch);
  } else {
    I32 markix = Zest_pop_mark();
    Zest_create_eval_scope(nullptr, want, flags | CALL_FAKINGEVAL);
    Zest_push_mark_at(markix);
    if (Zest_run_protected(run_call, first)) {
      if (!(flags & CALL_KEEPERR)) Zest_clear_errsv();
      Zest_delete_eval_scope();
    } else {
      // The eval caught an exception: no results but undef in scalar want.
      ZS_stack_sp = ZS_stack_base + base;
      if (want != WANT_LIST) *++ZS_stack_sp = &ZS_sv_undef;
    }
  }
  I32 count = static_cast<I32>(ZS_stack_sp - (ZS_stack_base + base));
  if (flags & CALL_DISCARD) {
    ZS_stack_sp = ZS_stack_base + base;
    count = 0;
    FREETMPS;
    Zest_pop_scope();
  }
  ZS_op = oldop;
  return count;
}

// ---------------------------------------------------------------------------
// goto &sub

namespace {

// The code value a goto operand names, with a body (or dies).
CV* goto_target(SV* sv) {
  CV* cv = reinterpret_cast<CV*>(SvRV(sv));
  while (!CvROOT(cv) && !CvXSUB(cv)) {
    GV* gv = CvGV(cv);
    if (!gv) Zest_croak("Goto undefined subroutine");
    CV* newer = GvGP(gv) ? GvCV(gv) : nullptr;
    if (newer && newer != cv) {
      cv = newer;
      continue;
    }
    SV* name = Zest_sv_newmortal();
    Zest_gv_efullname4(name, gv, nullptr, true);
    Zest_croak("Goto undefined subroutine &%s", SvPV_nolen(name));
  }
  return cv;
}

// Replaces the innermost sub's frame by a call of `cv` with the current
// @_: the new sub returns where the old one would have, to its caller.
OP* goto_sub(CV* cv) {
  StackInfo* si = ZS_curstackinfo;
  I32 cxix = innermost_sub_like(si, si->si_cxix);
  if (cxix < 0) Zest_croak("Can't goto subroutine outside a subroutine");
  Context* cx = &si->si_cxstack[cxix];
  if ((cx->cx_type & CXTYPEMASK) == CXt_EVAL) {
    if (cx->cx_type & CXF_TRY) Zest_croak("Can't goto subroutine from an eval-block");
    Zest_croak("Can't goto subroutine from an eval-string");
  }
  if (cx->cx_type & CXF_MULTICALL) Zest_croak("Can't goto subroutine from a sort sub (or similar callback)");
  Zest_sv_2mortal(SvREFCNT_inc(cv));
  // The arguments outlive the frame: @_ is emptied when it is left.
  AV* args = ZS_defav;
  ptrdiff_t count = args ? AvFILLp(args) + 1 : 0;
  SV** sp = Zest_stack_extend(ZS_stack_sp, count + 1);
  SV** base = ZS_stack_base + cx->blk_oldsp;
  SV** saved = sp;
  for (ptrdiff_t i = 0; i < count; ++i) {
    SV* elem = AvARRAY(args)[i];
    *++sp = elem ? Zest_sv_2mortal(SvREFCNT_inc(elem)) : &ZS_sv_undef;
  }
  if (cxix < si->si_cxix) Zest_dounwind(cxix);
  U8 gimme = cx->blk_gimme;
  OP* retop = pop_sub_frame(cx);
  // Call the target from the old frame's place, as the old sub's caller.
  memmove(base + 1, saved + 1, count * sizeof(SV*));
  sp = base + count;
  Zest_push_mark_at(static_cast<I32>(base - ZS_stack_base));
  *++sp = reinterpret_cast<SV*>(cv);
  ZS_stack_sp = sp;
  UNOP call{};
  call.op_type = OP_ENTERSUB;
  call.op_ppaddr = Zest_pp_entersub;
  call.op_flags = U8(gimme | OPf_STACKED);
  call.op_next = retop;
  ZS_op = &call;
  return Zest_pp_entersub();
}

}  // namespace

OP* Zest_pp_goto() {
  if ((ZS_op->op_flags & OPf_STACKED) && ZS_stack_sp > ZS_stack_base) {
    SV* sv = *ZS_stack_sp;
    if (SvROK(sv) && SvTYPE(SvRV(sv)) == SVt_PVCV) {
      --ZS_stack_sp;
      return goto_sub(goto_target(sv));
    }
  }
  const char* label = "";
  STRLEN len = 0;
  bool utf8 = false;
  if (ZS_op->op_flags & OPf_STACKED) {
    SV* sv = *ZS_stack_sp--;
    label = SvPV(sv, &len);
    utf8 = SvUTF8(sv);
  } else if (!(ZS_op->op_flags & OPf_SPECIAL) && static_cast<PVOP*>(ZS_op)->op_pv) {
    label = static_cast<PVOP*>(ZS_op)->op_pv;
    len = strlen(label);
    utf8 = ZS_op->op_private & OPpPV_IS_UTF8;
  }
  if (ZS_op->op_type == OP_DUMP) {
    // dump: a core image to restart from; there is nothing to return to.
    if (len) Zest_goto_label(label, len, utf8);
    abort();
  }
  return Zest_goto_label(label, len, utf8);
}

I32 Zest_call_method(const char* name, I32 flags) {
  SV* method = Zest_sv_2mortal(Zest_newSVpvn(name, strlen(name)));
  return Zest_call_sv(method, flags | CALL_METHOD);
}
