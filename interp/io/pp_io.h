// The handle operators built in interp/io.
#pragma once

#include "compiler/op.h"

OP* Zest_pp_print();
OP* Zest_pp_prtf();
OP* Zest_pp_open();
OP* Zest_pp_close();
OP* Zest_pp_binmode();
OP* Zest_pp_eof();
OP* Zest_pp_fileno();
OP* Zest_pp_select();
OP* Zest_pp_getc();
OP* Zest_pp_readline();
OP* Zest_pp_rcatline();
