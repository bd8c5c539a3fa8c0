// The default linker scripts: every variant of every emulation is made
// from one template.  Variants are named by their file suffix
// ("x", "xc", "xw", "xce", "xd...", "xs...", "xn", "xbn", "xr", "xu").
#pragma once

#include <string>
#include <vector>

#include "emulation.h"
#include "link_options.h"

namespace knit {

// The suffix the options select; `builtin` applies the selection rule of
// the built-in scripts (the "w" and "e" variant is chosen by
// -z combreloc, -z separate-code and -z now alone).
std::string default_script_suffix(const LinkOptions& options, bool builtin);

// Every suffix a template expansion knows, in a fixed order.
const std::vector<std::string>& default_script_suffixes();

// The script text of one variant; empty for an unknown suffix.
std::string default_script_text(const EmulationParams& emulation, const std::string& suffix);

}  // namespace knit
