#include "values/special_vars.h"

bool Zest_magicalize_special(GV*, const char*, STRLEN, svtype) { return false; }
