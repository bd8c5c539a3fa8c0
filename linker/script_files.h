// Finding and opening script files: the processed-scripts list, the
// search along the library directories, and the script directory that
// holds "knitscripts".
#pragma once

#include <string>

#include "parser.h"

namespace knit {

enum class ScriptHow : unsigned char { Plain, Explicit, Default };

// Finds a script file as -T, -dT, INCLUDE and the default scripts do,
// parses it and returns the path it was read from.  A file that cannot be
// found is fatal.
std::string parse_script_file_searched(ScriptKind kind, const std::string& name, ScriptHow how);

// Whether a -T script was read (the default script is then not used).
bool explicit_script_read();

// The --default-script (-dT) file, if one was given.
std::string& options_default_script();

// The directory holding "knitscripts", or empty when there is none.
const std::string& script_directory();

}  // namespace knit
