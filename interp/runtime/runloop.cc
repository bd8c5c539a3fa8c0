/*
 * Runs ops by calling each op's function until one returns null, and implements the ops for
 * statements, marks, constants and plain blocks. At each statement boundary the argument stack
 * drops back to the innermost context's saved depth and temporaries are freed. Leaving a block
 * moves its values down to the block's stack base. Values that may not be shared are copied; the
 * rest are parked below the temporaries cut so they survive.
 */
#include "runtime/runloop.h"

#include "compiler/op_build.h"
#include "runtime/pp.h"

#include "compiler/opcodes.h"
#include "runtime/context.h"
#include "runtime/errors.h"

int (*ZS_runops)() = Zest_runops_standard;
SV** ZS_curpad;

// One indirect call per op, nothing else: the ops themselves are the
// check points for signals.
int Zest_runops_standard() {
  OP* op = ZS_op;
  // Each op returns its successor; a null successor ends the run.
  while ((ZS_op = op = op->op_ppaddr()) != nullptr) {
  }
  Zest_async_check();
  ZS_tainted = false;
  return 0;
}

OP* Zest_unimplemented_op() {
  unsigned type = ZS_op->op_type;
  Zest_croak("panic: unimplemented op %s (#%u) called", type < OP_max ? ZS_op_name[type] : "[out of range]",
             type);
}

namespace {

bool is_mark(const OP* o) {
  return o->op_type == OP_PUSHMARK || (o->op_type == OP_NULL && o->op_targ == OP_PUSHMARK);
}

}  // namespace

int Zest_op_operand_count(const OP* op) {
  // A nonzero count in the private argument bits wins; otherwise the children are counted,
  // skipping marks.
  if (op->op_private & OPpARG4_MASK) return op->op_private & OPpARG4_MASK;
  OP* kid = Zest_op_first(const_cast<OP*>(op));
  // A null op whose first child is a mark is looked through to its children.
  if (kid && kid->op_type == OP_NULL && Zest_op_first(kid) && is_mark(Zest_op_first(kid))) kid = Zest_op_first(kid);
  int count = 0;
  for (; kid; kid = Zest_op_sibling(kid))
    if (!is_mark(kid)) ++count;
  return count;
}

OP* Zest_pp_null() { return ZS_op->op_next; }

OP* Zest_pp_stub() {
  if (Zest_op_gimme(ZS_op) == WANT_SCALAR) {
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = &ZS_sv_undef;
    ZS_stack_sp = sp;
  }
  return ZS_op->op_next;
}

OP* Zest_pp_pushmark() {
  Zest_push_mark();
  return ZS_op->op_next;
}

OP* Zest_pp_const() {
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = static_cast<SVOP*>(ZS_op)->op_sv;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

// Resets the argument stack and temporaries to the enclosing block's.
static inline void statement_boundary() {
  ZS_tainted = false;
  // With no context on this stack, the stack resets to its base.
  I32 oldsp = ZS_curstackinfo->si_cxix >= 0 ? Zest_cx_current()->blk_oldsp : 0;
  ZS_stack_sp = ZS_stack_base + oldsp;
  FREETMPS;
}

OP* Zest_pp_nextstate() {
  ZS_curcop = static_cast<COP*>(ZS_op);
  statement_boundary();
  Zest_async_check();
  return ZS_op->op_next;
}

OP* Zest_pp_unstack() {
  Zest_async_check();
  statement_boundary();
  // Without OPf_SPECIAL, save-stack entries made since the innermost context began are unwound.
  if (!(ZS_op->op_flags & OPf_SPECIAL) && ZS_curstackinfo->si_cxix >= 0) {
    I32 oldsave = Zest_cx_current()->blk_oldsaveix;
    if (ZS_savestack_ix > oldsave) Zest_leave_scope(oldsave);
  }
  return ZS_op->op_next;
}

OP* Zest_pp_enter() {
  Zest_cx_pushblock(CXt_BLOCK, Zest_op_gimme(ZS_op), ZS_stack_sp, ZS_savestack_ix);
  return ZS_op->op_next;
}

OP* Zest_pp_leave() {
  Context* cx = Zest_cx_current();
  if (ZS_op->op_flags & OPf_SPECIAL) cx->blk_oldpm = ZS_curpm;
  SV** oldsp = ZS_stack_base + cx->blk_oldsp;
  // Void context discards the values; otherwise private bit 0x80 selects pass 3, else pass 1.
  if (cx->blk_gimme == WANT_VOID)
    ZS_stack_sp = oldsp;
  else
    Zest_leave_adjust_stacks(oldsp, oldsp, cx->blk_gimme, (ZS_op->op_private & 0x80) ? 3 : 1);
  Zest_cx_popblock(cx);
  return ZS_op->op_next;
}

// ---------------------------------------------------------------------------
// Values leaving a block

namespace {

// Puts `sv` at the cut of the temporaries stack; the entry there moves to
// the top.
inline void insert_at_cut(SV* sv, ptrdiff_t* cut) {
  // Example: cut 5, top 9: entry 5 moves to slot 10, sv takes slot 5, and the cut becomes 6, so sv
  // stays below the cut.
  ++ZS_tmps_ix;
  ZS_tmps_stack[ZS_tmps_ix] = ZS_tmps_stack[*cut];
  ZS_tmps_stack[*cut] = sv;
  ++*cut;
}

bool passes_through(U32 flags, U32 refcnt, int pass) {
  // Pass 0 passes only unmagical temporaries held once, pass 1 also pad temporaries, pass 2
  // anything not a pad temporary, pass 3 everything.
  const bool plain = !(flags & SVs_MAGICAL) && refcnt == 1;
  switch (pass) {
    case 0:
      return (flags & SVs_TEMP) && plain;
    case 1:
      return (flags & (SVs_TEMP | SVs_PADTMP)) && plain;
    case 2:
      return !(flags & SVs_PADTMP);
    default:
      return true;
  }
}

SV* copy_for_return(SV* sv, ptrdiff_t* cut) {
  SV* copy = Zest_newSV(0);
  SvFLAGS(copy) |= SVs_TEMP;
  insert_at_cut(copy, cut);
  if (SvTYPE(sv) <= SVt_IV) {
    if (SvROK(sv)) {
      Zest_sv_upgrade(copy, SVt_IV);
      SvRV(copy) = SvREFCNT_inc(SvRV(sv));
      SvFLAGS(copy) |= SVf_ROK;
    } else if (SvIOK(sv)) {
      Zest_sv_setiv(copy, SvIVX(sv));
      SvFLAGS(copy) |= SvFLAGS(sv) & SVf_IVisUV;
    }
  } else {
    Zest_sv_setsv_flags(copy, sv, SVFL_GMAGIC | SVFL_COW_SHARED_HASH_KEYS);
    ZS_tainted = false;
  }
  return copy;
}

}  // namespace

void Zest_leave_adjust_stacks(SV** from_sp, SV** to_sp, U8 gimme, int pass) {
  ZS_tainted = false;
  SV** sp = ZS_stack_sp;
  SV** from = from_sp + 1;
  ptrdiff_t nargs = sp - from_sp;
  // Outside list context only the topmost value is returned, with undef pushed when the block left
  // nothing.
  if (gimme != WANT_LIST) {
    if (nargs <= 0) {
      sp = Zest_stack_extend(sp, 1);
      *++sp = &ZS_sv_undef;
    }
    from = sp;
    nargs = 1;
  }
  if (ZS_tmps_ix + nargs + 1 >= ZS_tmps_max) Zest_tmps_grow_p(ZS_tmps_ix + nargs + 1);
  // Entries from the floor up to the cut survive this call; everything left above it is freed at
  // the end.
  ptrdiff_t cut = ZS_tmps_floor + 1;
  SV** out = to_sp + 1;
  for (ptrdiff_t i = 0; i < nargs; ++i) {
    SV* sv = from[i];
    U32 flags = SvFLAGS(sv);
    if (!SvIMMORTAL(sv) && !passes_through(flags, SvREFCNT(sv), pass)) {
      *out++ = copy_for_return(sv, &cut);
      continue;
    }
    *out++ = sv;
    if (flags & SVs_TEMP) {
      // A temporary already at the cut just advances it; one elsewhere loses SVs_TEMP to mark it
      // for the move loop below.
      if (cut <= ZS_tmps_ix && ZS_tmps_stack[cut] == sv)
        ++cut;
      else
        SvFLAGS(sv) &= ~SVs_TEMP;  // kept: moved below the cut afterwards
    } else if (!(flags & SVs_PADTMP) && !SvIMMORTAL(sv)) {
      // A plain variable passed through gains a reference and becomes a temporary, so it outlives
      // the scope unwinding.
      SvREFCNT_inc(sv);
      SvFLAGS(sv) |= SVs_TEMP;
      insert_at_cut(sv, &cut);
    }
  }
  // Returned temporaries found above the cut are moved below it.
  for (ptrdiff_t i = ZS_tmps_ix; i >= cut;) {
    SV* tmp = ZS_tmps_stack[i];
    if (tmp && !(SvFLAGS(tmp) & SVs_TEMP)) {
      SvFLAGS(tmp) |= SVs_TEMP;
      ZS_tmps_stack[i] = ZS_tmps_stack[cut];
      ZS_tmps_stack[cut] = tmp;
      ++cut;
    } else {
      --i;
    }
  }
  ZS_stack_sp = to_sp + nargs;
  // The remaining temporaries lose SVs_TEMP before their reference is dropped.
  while (ZS_tmps_ix >= cut) {
    SV* tmp = ZS_tmps_stack[ZS_tmps_ix--];
    if (tmp) {
      SvFLAGS(tmp) &= ~SVs_TEMP;
      SvREFCNT_dec(tmp);
    }
  }
}
