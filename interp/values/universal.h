// Native functions every package inherits: UNIVERSAL::isa, ::can, ::DOES.
#pragma once

#include "values/cv.h"

// Registers them (done with the main package).
void Zest_boot_core_UNIVERSAL();
// Fails with the usage message of the native sub `cv`.
[[noreturn]] void Zest_croak_xs_usage(const CV* cv, const char* params);
// `sv->DOES(name)`: through the method "isa", so that overriding it counts.
bool Zest_sv_does_sv(SV* sv, SV* name, U32 flags);
