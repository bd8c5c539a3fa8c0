#include "regex/capture_vars.h"

bool Zest_magicalize_capture(GV*, const char*, STRLEN, svtype) { return false; }
