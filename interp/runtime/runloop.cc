#include "runtime/runloop.h"

#include "runtime/context.h"

int (*ZS_runops)() = Zest_runops_standard;

// One indirect call per op, nothing else: the ops themselves are the
// check points for signals.
int Zest_runops_standard() {
  OP* op = ZS_op;
  while ((ZS_op = op = op->op_ppaddr()) != nullptr) {
  }
  Zest_async_check();
  ZS_tainted = false;
  return 0;
}

// ---------------------------------------------------------------------------
// Stack helpers for op implementations

static inline SV** extend(SV** sp, ptrdiff_t n) {
  if (ZS_stack_max - sp < n) sp = Zest_stack_grow(sp, sp, n);
  return sp;
}

OP* Zest_pp_null() { return ZS_op->op_next; }

OP* Zest_pp_stub() {
  if (Zest_op_gimme(ZS_op) == WANT_SCALAR) {
    SV** sp = extend(ZS_stack_sp, 1);
    *++sp = &ZS_sv_undef;
    ZS_stack_sp = sp;
  }
  return ZS_op->op_next;
}

OP* Zest_pp_pushmark() {
  I32* mark = ++ZS_markstack_ptr;
  if (mark == ZS_markstack_max) mark = Zest_markstack_grow();
  *mark = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
  return ZS_op->op_next;
}

OP* Zest_pp_const() {
  SV** sp = extend(ZS_stack_sp, 1);
  *++sp = static_cast<SVOP*>(ZS_op)->op_sv;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

// Resets the argument stack and temporaries to the enclosing block's.
static inline void statement_boundary() {
  ZS_tainted = false;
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
