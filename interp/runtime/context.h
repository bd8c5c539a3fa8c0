// Context records (one per dynamic block) and run levels: pushing and
// popping blocks, unwinding them, the want value of the running code, and
// switching to a separate argument stack for callbacks.
#pragma once

#include "compiler/op.h"
#include "runtime/stacks.h"

// Type-specific context flags.
enum : U8 {
  CXTYPEMASK = 0x0f,
  CXF_MULTICALL = 0x10,
  CXF_HASARGS = 0x20,
  CXF_SUB_RE = 0x40,
  CXF_SUB_RE_FAKE = 0x80,
  CXF_REAL = 0x20,
  CXF_TRY = 0x40,
  CXF_FOR_DEF = 0x10,
  CXF_FOR_LVREF = 0x20,
  CXF_FOR_GV = 0x40,
  CXF_FOR_PAD = 0x80,
  CXF_ONCE = 0x10,
};

extern OP* ZS_curpm;
extern U32 ZS_sig_pending;
extern void (*ZS_signalhook)();

inline Context* Zest_cx_current() { return &ZS_curstackinfo->si_cxstack[ZS_curstackinfo->si_cxix]; }

// The common part of every context push: records where every stack stands.
inline Context* Zest_cx_pushblock(U8 type, U8 gimme, SV** sp, I32 saveix) {
  StackInfo* si = ZS_curstackinfo;
  I32 ix = si->si_cxix < si->si_cxmax ? si->si_cxix + 1 : Zest_cxinc();
  si->si_cxix = ix;
  Context* cx = &si->si_cxstack[ix];
  cx->cx_type = type;
  cx->blk_gimme = gimme;
  cx->blk_u16 = 0;
  cx->blk_oldsaveix = saveix;
  cx->blk_oldsp = static_cast<I32>(sp - ZS_stack_base);
  cx->blk_oldcop = ZS_curcop;
  cx->blk_oldmarksp = static_cast<I32>(ZS_markstack_ptr - ZS_markstack);
  cx->blk_oldscopesp = ZS_scopestack_ix;
  cx->blk_oldpm = ZS_curpm;
  cx->blk_old_tmpsfloor = ZS_tmps_floor;
  ZS_tmps_floor = ZS_tmps_ix;
  return cx;
}

// The common part of every context pop; the caller sets the stack top.
inline void Zest_cx_popblock(Context* cx) {
  if (ZS_savestack_ix > cx->blk_oldsaveix) Zest_leave_scope(cx->blk_oldsaveix);
  ZS_markstack_ptr = ZS_markstack + cx->blk_oldmarksp;
  ZS_scopestack_ix = cx->blk_oldscopesp;
  ZS_curpm = cx->blk_oldpm;
  ZS_curcop = cx->blk_oldcop;
  ZS_tmps_floor = cx->blk_old_tmpsfloor;
  --ZS_curstackinfo->si_cxix;
}

// Re-enters a block for another iteration; the record stays.
inline void Zest_cx_topblock(Context* cx) {
  ZS_markstack_ptr = ZS_markstack + cx->blk_oldmarksp;
  ZS_scopestack_ix = cx->blk_oldscopesp;
  ZS_curpm = cx->blk_oldpm;
  ZS_stack_sp = ZS_stack_base + cx->blk_oldsp;
}

void Zest_dounwind(I32 cxix);
// Keeps the values an exiting sub, eval or block returns just above its
// base (none in void want); `pass` as for Zest_leave_adjust_stacks.
void Zest_cx_leave_values(const Context* cx, int pass);
U8 Zest_block_gimme();
U8 Zest_dowantarray();
// The want value of an op: its own want bits, else the running code's.
inline U8 Zest_op_gimme(const OP* op) {
  U8 want = op->op_flags & OPf_WANT;
  return want ? want : Zest_block_gimme();
}

// Runs callbacks on a separate argument stack of the given kind.
void Zest_push_stackinfo(int kind);
void Zest_pop_stackinfo();
[[noreturn]] void Zest_croak_popstack();

// The asynchronous check made at statement starts and loop iterations.
inline void Zest_async_check() {
  if (ZS_sig_pending && ZS_signalhook) ZS_signalhook();
}
