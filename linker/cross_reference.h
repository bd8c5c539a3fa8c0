// The cross-reference table (--cref): for each global symbol, the files
// that define it, hold it as a common symbol, and refer to it.
#pragma once

#include <xof.h>

#include <cstdio>

namespace knit {

void print_cross_reference(FILE* stream, xof_link_hash_table* table);

}  // namespace knit
