// The line loop: file 1 line by line, file 2's partner lines in the overlap band, each
// output line computed by the line kernels and appended to the output.
#pragma once

#include "run/run_state.hpp"

namespace tarel {

// Writes every output line, or ends the run through salvageOutput; a stop signal noted
// before a line ends the run with the output removed.
void combineImages(Run& run);

}  // namespace tarel
