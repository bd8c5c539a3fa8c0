// The variables a successful match sets: $1 and up, $&, $`, $', $+, $^N,
// @-, @+, %+ and %-.  The scalars read the last successful pattern of the
// running scope (ZS_curpm) when they are read, so they follow its dynamic
// scope; the arrays and hashes are refreshed by each successful match.
#pragma once

#include "regex/regex.h"
#include "values/sv.h"

// Gives the new main-package glob `name` its capture magic when the name
// is one of the capture variables; false otherwise.
bool Zest_magicalize_capture(GV* gv, const char* name, STRLEN len, svtype type);

// The pattern of the last successful match in scope, or null.
regexp* Zest_curpm_regexp();

// True once the program names $` or $': matches then keep all of their
// subject, not only the part the groups cover.
extern bool ZS_saw_prematch;

// Called after each successful match that becomes the last one: fills
// @-, @+, %+ and %- when the program uses them.
void Zest_capture_refresh(regexp* rx);
