// Running interpreter code under a jump level, for the unit tests and the
// fuzz targets: a fatal error in the code ends only that run.
#pragma once

#include "driver/lifecycle.h"

// Runs `fn(data)` in a protected region.  Returns the jump level that
// ended it: 0 when `fn` returned, 2 after a fatal error or exit request.
// `fn` must keep no object with a destructor in its frame.
int zest_protect(void (*fn)(void* data), void* data);

// One fuzz input: `fn(data)` protected, inside its own statement scope
// whose temporaries are freed afterwards.
void zest_fuzz_one(void (*fn)(void* data), void* data);

// The interpreter a fuzz target keeps between inputs, built on first use;
// `setup` (may be null) adjusts it once after construction.
ZestInterpreter* zest_fuzz_interpreter(void (*setup)());
