// The program text: reading it whole, with its encoding settled, and
// wrapping it in the statements the switches ask for.
#pragma once

#include "values/sv.h"

// The whole text of the program named by ZS_origfilename (or ZS_e_script)
// as a new value, decoded to UTF-8 when it starts with a UTF-16 mark or
// looks like UTF-16.  Errors are fatal.
SV* Zest_read_script();

// The program to compile from its text, as a new value: with
// `extract` (-x) from its first #!zest line; the #! line's switches
// applied; the statements of the switches (-M, -E, -n, -p, -a, -d) around
// it, keeping its own line numbers.
SV* Zest_prepare_program(SV* text, bool extract);
