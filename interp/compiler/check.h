// Check routines: run by the op constructors right after an op is built,
// each returns the op to use in its place.
#pragma once

#include "compiler/opcodes.h"

// The default routine: the op is kept as it is.
OP* Zest_ck_null(OP* o);

// Installs `checker` for `type` and hands back the routine it replaces in
// `*old_checker`, so that routines can be chained.
void Zest_wrap_op_checker(opcode type, Zest_check_t checker, Zest_check_t* old_checker);
