// Method resolution: linearised inheritance with its caches, method
// lookup through it, and the invalidation that keeps the caches right.
#pragma once

#include "values/gv.h"

// Global method-cache generation: bumping it invalidates every cached method.
extern U32 ZS_sub_generation;

// Gives `isa` (an @ISA array) the magic that reports changes.
void Zest_mro_isa_magic(AV* isa);
void Zest_mro_isa_changed_in(HV* stash);
void Zest_mro_method_changed_in(HV* stash);
