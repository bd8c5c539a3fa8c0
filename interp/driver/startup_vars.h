// The variables a program finds set when it starts: @ARGV, $0, $^X, %ENV
// and $".
#pragma once

#include "values/sv.h"

// The scalar of the package variable `name` (of main when unqualified),
// created when needed.
SV* Zest_main_scalar(const char* name);
// @ARGV from the program's arguments (argv[first...]); with -s, the
// leading "-name" and "-name=value" arguments set $main::name instead.
void Zest_init_argv_symbols(int argc, char** argv, int first);
// %ENV from the process environment; a name given twice keeps its first
// value, and the process environment is left with that one entry.
void Zest_init_env();
// $0 (the script name), $^X (how the program was invoked) and $".
void Zest_init_program_names(const char* script, const char* invoked);
