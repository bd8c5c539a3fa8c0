// The variables a successful match sets: $1 and up, $&, $`, $', $+, $^N,
// @-, @+, %+ and %-.
#pragma once

#include "values/sv.h"

// Gives the new main-package glob `name` its capture magic when the name
// is one of the capture variables; false otherwise.
bool Zest_magicalize_capture(GV* gv, const char* name, STRLEN len, svtype type);
