// The line loop: file 1 line by line, file 2's partner lines in the overlap band, each
// output line computed by the line kernels and appended to the output.
#pragma once

#include "run/line_kernels.hpp"
#include "run/output_plan.hpp"
#include "run/run_state.hpp"

namespace tarel {

// Positions both inputs at their first line to be read, then writes every output line
// after the header, or ends the run through salvageOutput; a stop signal noted before a
// line ends the run with the output removed.
void combineImages(Run& run, const OutputPlan& plan, const KernelArgs& args);

}  // namespace tarel
