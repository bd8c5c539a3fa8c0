// Start-up with the object-file library: the interface-version check,
// the program name, error and assertion handlers routed through the
// message formatter, and the default target.
#pragma once

#include <string>
#include <vector>

namespace knit {

constexpr const char kDefaultTarget[] = "i486-tarn-linux-gnu";

// Checks the library's interface version and installs the handlers.
void objlib_start(const char* program_name);
// Sets the default target; failure ends the run with status 1.
void objlib_set_default_target();
// The library's target names, for --help.
std::vector<std::string> objlib_target_names();

}  // namespace knit
