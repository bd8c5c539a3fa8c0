// The ops of the formatting engines: sprintf, pack and unpack.
#pragma once

#include "compiler/opcodes.h"

OP* Zest_pp_sprintf();
OP* Zest_pp_pack();
OP* Zest_pp_unpack();
