// The case-changing operators: uc, lc, ucfirst (also lcfirst) and fc.
// Each takes its operand from the top of the argument stack and leaves the
// result there, in the op's target or, for a pad temporary whose length
// cannot change, in the operand itself.
#pragma once

#include "compiler/op.h"

OP* Zest_pp_uc();
OP* Zest_pp_lc();
OP* Zest_pp_ucfirst();
OP* Zest_pp_fc();
