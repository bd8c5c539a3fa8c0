// The run loop and the ops it cannot do without: statement boundaries,
// marks, constants, blocks.
#pragma once

#include "compiler/op.h"

extern int (*ZS_runops)();

int Zest_runops_standard();

OP* Zest_pp_null();
OP* Zest_pp_stub();
OP* Zest_pp_pushmark();
OP* Zest_pp_const();
OP* Zest_pp_nextstate();
OP* Zest_pp_unstack();
OP* Zest_pp_enter();
OP* Zest_pp_leave();

// The implementation of every op type whose implementation is not built:
// croaks "panic: unimplemented op NAME (#N) called".
OP* Zest_unimplemented_op();

// Moves an exiting block's values down to just above `to_sp`, keeping each
// alive through the unwinding that follows, and frees the block's other
// temporaries.  `pass`: 0 sub or eval exit, 1 plain block exit, 2 lvalue
// sub in rvalue use, 3 lvalue sub in lvalue use.
void Zest_leave_adjust_stacks(SV** from_sp, SV** to_sp, U8 gimme, int pass);
