// The ops that come with the compiler and the driver.
#pragma once

#include "compiler/op.h"

OP* Zest_pp_padsv();
OP* Zest_pp_padav();
OP* Zest_pp_padhv();
OP* Zest_pp_gvsv();
OP* Zest_pp_gv();
OP* Zest_pp_anoncode();
OP* Zest_pp_exit();
OP* Zest_pp_die();
OP* Zest_pp_warn();
// The sub a glob, a code reference or (without strict refs) a name stands
// for; the undefined value when there is none.
OP* Zest_pp_rv2cv();
