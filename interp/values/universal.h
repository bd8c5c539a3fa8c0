// Native functions registered at start: those every package inherits
// (UNIVERSAL::isa, ::can, ::DOES) and the string flag functions of utf8::.
#pragma once

#include "values/cv.h"

// Registers them (done with the main package).
void Zest_boot_core_UNIVERSAL();
void Zest_boot_core_utf8();

// The arguments of a native call: the mark, the first one and the count.
struct NativeArgs {
  I32 mark;
  SV** args;
  I32 count;
};
// Takes the arguments of the running native call off the mark stack.
NativeArgs Zest_native_args();
// Ends a native call with `result` as its only value (or none when null).
void Zest_native_return(const NativeArgs& call, SV* result);
// Fails with the usage message of the native sub `cv`.
[[noreturn]] void Zest_croak_xs_usage(const CV* cv, const char* params);
// `sv->DOES(name)`: through the method "isa", so that overriding it counts.
bool Zest_sv_does_sv(SV* sv, SV* name, U32 flags);
