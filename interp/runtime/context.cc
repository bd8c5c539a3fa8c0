/*
 * Unwinds context records, finds the want value of the running code and switches between run
 * levels, each a StackInfo with its own argument stack and context stack. Zest_dounwind pops the
 * records above a target index and frees what loop, sub and eval records hold. Zest_push_stackinfo
 * and Zest_pop_stackinfo must be paired. Both go through switch_to, which saves the stack top of
 * the level being left so that it comes back on return.
 */
#include "runtime/context.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "runtime/errors.h"
#include "runtime/pp_data.h"
#include "runtime/pp_eval.h"
#include "runtime/pp_sub.h"
#include "runtime/runloop.h"

OP* ZS_curpm = nullptr;
U32 ZS_sig_pending = 0;
// Pending signals are dispatched by the %SIG layer, which installs itself here.
void (*ZS_signalhook)() = nullptr;

void Zest_dounwind(I32 cxix) {
  StackInfo* si = ZS_curstackinfo;
  if (!si) return;
  // Only the record at cxix + 1 gets a full Zest_cx_popblock, which restores marks, scopes, cop
  // and temps floor and drops the index; the records above it just drop the index. With cxix 2 and
  // si_cxix 5, records 5 and 4 are dropped and record 3 is popped.
  while (si->si_cxix > cxix) {
    Context* cx = &si->si_cxstack[si->si_cxix];
    if (ZS_savestack_ix > cx->blk_oldsaveix) Zest_leave_scope(cx->blk_oldsaveix);
    // Loop and sub records give back what they hold; the others own
    // nothing beyond the stacks.
    if (Zest_cx_is_loop(cx)) {
      Zest_cx_poploop(cx);
    } else if ((cx->cx_type & CXTYPEMASK) == CXt_SUB) {
      CV* cv = Zest_cx_sub(cx)->cv;
      Zest_cx_popsub(cx);
      SvREFCNT_dec(cv);
    } else if ((cx->cx_type & CXTYPEMASK) == CXt_EVAL) {
      Zest_cx_popeval(cx);
    }
    if (si->si_cxix == cxix + 1) {
      Zest_cx_popblock(cx);
    } else {
      --si->si_cxix;
    }
  }
}

void Zest_cx_leave_values(const Context* cx, int pass) {
  SV** base = ZS_stack_base + cx->blk_oldsp;
  if (cx->blk_gimme == WANT_VOID)
    ZS_stack_sp = base;
  else
    Zest_leave_adjust_stacks(base, base, cx->blk_gimme, pass);
}

U8 Zest_block_gimme() {
  StackInfo* si = ZS_curstackinfo;
  // Goes from the innermost record out. Regex-fake subs and plain blocks are skipped, and if no
  // record counts the result is void.
  for (I32 i = si->si_cxix; i >= 0; --i) {
    const Context* cx = &si->si_cxstack[i];
    U8 type = cx->cx_type & CXTYPEMASK;
    bool counts = (type == CXt_SUB && !(cx->cx_type & CXF_SUB_RE_FAKE)) || type == CXt_FORMAT || type == CXt_EVAL;
    if (!counts) continue;
    if (!cx->blk_gimme) Zest_croak("panic: bad gimme: %d\n", cx->blk_gimme);
    return cx->blk_gimme;
  }
  return WANT_VOID;
}

U8 Zest_dowantarray() {
  U8 gimme = Zest_block_gimme();
  return gimme == WANT_VOID ? WANT_SCALAR : gimme;
}

static void switch_to(StackInfo* next) {
  AvFILLp(ZS_curstack) = ZS_stack_sp - ZS_stack_base;
  ZS_curstack = next->si_stack;
  ZS_curstackinfo = next;
  ZS_stack_base = AvARRAY(ZS_curstack);
  ZS_stack_max = ZS_stack_base + AvMAX(ZS_curstack);
  ZS_stack_sp = ZS_stack_base + AvFILLp(ZS_curstack);
}

void Zest_push_stackinfo(int kind) {
  StackInfo* next = ZS_curstackinfo->si_next;
  if (!next) {
    // A deeper level, once made, stays linked and later pushes reuse it.
    next = Zest_new_stackinfo(32, 35);
    ZS_curstackinfo->si_next = next;
    next->si_prev = ZS_curstackinfo;
  }
  next->si_type = kind;
  next->si_cxix = -1;
  AvFILLp(next->si_stack) = 0;
  switch_to(next);
}

void Zest_pop_stackinfo() {
  StackInfo* prev = ZS_curstackinfo->si_prev;
  if (!prev) Zest_croak_popstack();
  switch_to(prev);
}

void Zest_croak_popstack() {
  static const char msg[] = "panic: POPSTACK\n";
  ssize_t ignored = write(Zest_stderr_fd(), msg, sizeof msg - 1);
  (void)ignored;
  exit(1);
}
