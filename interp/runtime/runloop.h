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
