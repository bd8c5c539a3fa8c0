// Packages by name.  A package is a hash named after it; this table finds
// or creates it.  Globs and nested package trees build on it.
#pragma once

#include "values/hv.h"

constexpr I32 GV_ADD = 0x01;

extern HV* ZS_stashes;

HV* Zest_gv_stashpvn(const char* name, U32 namelen, I32 flags);
void Zest_free_stashes();
