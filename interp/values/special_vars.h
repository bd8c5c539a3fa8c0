// Punctuation and control-character variables whose reads and writes act
// on the interpreter: $|, $/, $\, $,, $0, $@, $!, $^W and the like.
#pragma once

#include "values/sv.h"

// Gives the new main-package glob `name` its magic when the name is one
// of the interpreter's special variables; false otherwise.
bool Zest_magicalize_special(GV* gv, const char* name, STRLEN len, svtype type);
