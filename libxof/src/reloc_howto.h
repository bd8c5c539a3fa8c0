// Names and shapes of the i386 and x86-64 relocation types.
#pragma once

#include <cstdint>

#include "xof.h"

namespace xof_internal {

// The description of relocation TYPE of MACHINE; an "unknown" entry for
// types the tables do not know.
const xof_reloc_howto *reloc_howto(uint16_t machine, unsigned int type);

}  // namespace xof_internal
