// Ops of globs, packages and method calls.
#pragma once

#include "runtime/pp.h"

OP* Zest_pp_bless();
OP* Zest_pp_ref();
OP* Zest_pp_rv2gv();
OP* Zest_pp_method();
OP* Zest_pp_method_named();
OP* Zest_pp_method_super();
OP* Zest_pp_method_redir();
OP* Zest_pp_method_redir_super();
