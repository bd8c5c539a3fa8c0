// The --error-handling-script program, run for a missing library or an
// undefined symbol.  Its arguments come from input files, so it runs by
// fork and exec with an argument vector, never through a shell.
#pragma once

#include <string>

namespace knit {

// Runs SCRIPT KIND ARGUMENT and waits for it; returns whether it could be
// run (its exit status does not matter).  Failures are reported.
bool run_error_handling_script(const std::string& script, const char* kind,
                               const std::string& argument);

}  // namespace knit
