// The sort op: built-in numeric and string orders, or the user's
// comparison block or sub, over the sort engine.
#pragma once

#include "runtime/pp.h"

// Private bits of the sort op.
enum : U8 {
  OPpSORT_NUMERIC = 0x01,
  OPpSORT_INTEGER = 0x02,
  OPpSORT_REVERSE = 0x04,
  OPpSORT_INPLACE = 0x08,
  OPpSORT_DESCEND = 0x10,
  OPpSORT_QSORT = 0x20,
  OPpSORT_STABLE = 0x40,
};

// The first op of the running comparison block or sub (null: built in).
extern OP* ZS_sortcop;
// The globs of $a and $b of the running sort.
extern GV* ZS_firstgv;
extern GV* ZS_secondgv;

OP* Zest_pp_sort();
