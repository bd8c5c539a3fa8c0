// Asking the C library for configuration values and printing them.
#ifndef SYSPARAM_VALUES_H
#define SYSPARAM_VALUES_H

#include <string>

#include "variables.h"

namespace sysparam {

// Exit statuses.
constexpr int kUsageStatus = 2;
constexpr int kQueryFailureStatus = 3;
constexpr int kExecFailureStatus = 4;

// The string value of a _CS_ constant, without its terminating NUL.  A
// value the C library does not have ends the program with a query failure.
std::string query_string(int call_name);

// Prints the value of V, for PATH when V depends on one (PATH is NULL when
// none was given).  False, printing nothing, when PATH is missing for a
// path variable or given for another: a usage error.  Query failures end
// the program.
bool print_value(const ConfigVariable &v, const char *path);

// Prints every variable with its name, path variables for PATH; a value
// that is not defined is left empty.
void print_all_values(const char *path);

}  // namespace sysparam

#endif
