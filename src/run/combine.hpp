// The line loop: file 1 line by line, file 2's partner lines in the overlap band, each
// output line computed by the line kernels and appended to the output. One line's
// arithmetic is a function of its own (combineLine), so that images held in memory are
// combined by exactly the same steps.
#pragma once

#include <cstdint>

#include "run/line_kernels.hpp"
#include "run/output_plan.hpp"
#include "run/run_state.hpp"

namespace tarel {

// Whether output line z takes a line of file 2, its line z + dz. Without a shared column no
// pixel of file 2 is used, so none of its lines is.
inline bool usesFile2(const OutputPlan& plan, std::int32_t z) {
    const OverlapBands& bands = plan.bands;
    return bands.columnBegin < bands.columnEnd && z >= bands.rowBegin && z < bands.rowEnd;
}

// line1 holds file 1's line z and becomes the output's line z (its first plan.width values);
// line2 is file 2's line z + dz where usesFile2, else unused. The kernel and the codecs of
// args say how the lines are stored, which need not be as the files store them.
void combineLine(const OutputPlan& plan, const LineKernel& kernel, const KernelArgs& args, std::uint16_t* line1,
                 const std::uint16_t* line2, std::int32_t z);

// Positions both inputs at their first line to be read, then writes every output line
// after the header, or ends the run through salvageOutput; a stop signal noted before a
// line ends the run with the output removed.
void combineImages(RunResources& run, const OutputPlan& plan, const KernelArgs& args);

}  // namespace tarel
