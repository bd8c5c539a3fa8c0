// The program name given to xmalloc_set_program_name, for the helpers'
// own fatal messages.
#pragma once

namespace xof_helpers {
const char *program_name();
}
