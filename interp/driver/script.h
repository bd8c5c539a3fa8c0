// The program text: switches that select it (-e, -c, a file name, standard
// input) and reading it whole, with its encoding settled.
#pragma once

#include "values/sv.h"

// Reads the switches of the command line that select and check the
// program; returns the index of the first argument after the script name
// (the program's own arguments).  Sets ZS_minus_c, ZS_e_script and
// ZS_origfilename.  Errors are fatal.
int Zest_parse_switches(int argc, char** argv);

// The whole text of the program named by ZS_origfilename (or ZS_e_script)
// as a new value, decoded to UTF-8 when it starts with a UTF-16 mark or
// looks like UTF-16.  Errors are fatal.
SV* Zest_read_script();
