// The map file's memory configuration and script map (-M, -Map).
#pragma once

#include <cstdio>

namespace knit {

// Writes "Memory Configuration" and "Linker script and memory map" for the
// statement tree, evaluating assignments in the fixed phase.
void print_map(FILE* stream);

}  // namespace knit
