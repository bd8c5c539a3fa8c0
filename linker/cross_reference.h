// The cross-reference table (--cref): for each global symbol, the files
// that define it, hold it as a common symbol, and refer to it; and the
// check of the scripts' NOCROSSREFS lists.
#pragma once

#include <xof.h>

#include <cstdio>

namespace knit {

void print_cross_reference(FILE* stream, xof_link_hash_table* table);

// Reports every relocation that refers from one output section of a
// NOCROSSREFS list to a symbol defined in another (NOCROSSREFS_TO: from a
// listed section to the first one).
void check_nocrossrefs(xof_link_hash_table* table);

}  // namespace knit
