// The map file's memory configuration and script map (-M, -Map).
#pragma once

#include <xof.h>

#include <cstdio>

namespace knit {

// Writes "Memory Configuration" and "Linker script and memory map" for the
// statement tree, evaluating assignments in the fixed phase; with the link
// TABLE, each input section with the global symbols defined in it.
void print_map(FILE* stream, xof_link_hash_table* table = nullptr);

}  // namespace knit
