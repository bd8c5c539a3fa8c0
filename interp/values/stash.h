// Packages by name: the lookup of a package's hash through the symbol
// tree with its cache, and the set-up and tear-down of the main package.
#pragma once

#include "values/gv.h"

// The spelling older callers use for GVF_ADD.
constexpr I32 GV_ADD = GVF_ADD;
