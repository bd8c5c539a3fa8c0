// The link sequence after the command line and the scripts are read.
#pragma once

namespace knit {

// Runs the link; returns only when the output was written.
void run_link();

}  // namespace knit
