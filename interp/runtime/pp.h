// What every op implementation uses: the argument stack, the current pad
// and the op's target.  An implementation reads its operands from the
// argument stack, leaves its results there and returns the next op.
#pragma once

#include "compiler/opcodes.h"
#include "runtime/context.h"
#include "runtime/stacks.h"

// The pad of the running sub (or of the main program): the lexical
// variables and the targets of the ops, indexed by `op_targ`.
extern SV** ZS_curpad;

inline SV* Zest_pad_sv(PADOFFSET po) { return ZS_curpad[po]; }

// The op's own result scalar (ops with a target in their flags).
inline SV* Zest_op_targ(const OP* op) { return ZS_curpad[op->op_targ]; }

// Makes room for `n` more entries above `sp`; returns the (possibly moved) sp.
inline SV** Zest_stack_extend(SV** sp, ptrdiff_t n) {
  if (ZS_stack_max - sp < n) sp = Zest_stack_grow(sp, sp, n);
  return sp;
}

// Pops the topmost mark: the stack index just below the op's list.
inline I32 Zest_pop_mark() { return *ZS_markstack_ptr--; }

// Replaces the operands above `mark` with one result and moves on.
inline OP* Zest_return_one(I32 mark, SV* result) {
  SV** sp = Zest_stack_extend(ZS_stack_base + mark, 1);
  *++sp = result;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

// The number of operands an op with optional ones was given: the count in
// its low four private bits, else its children (or the items of the
// nulled list that is its only child), marks aside.
int Zest_op_operand_count(const OP* op);
