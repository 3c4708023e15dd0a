// The line loop: file 1 line by line, file 2's partner lines in the overlap band, each
// output line computed by the line kernels and appended to the output. The arithmetic of
// a line is a value of its own (CombinePlan, combineLine), so that images held in memory
// are combined by exactly the same steps.
#pragma once

#include <cstdint>

#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/line_kernels.hpp"
#include "run/run_state.hpp"

namespace tarel {

// Everything a line's arithmetic needs, fixed once from both headers, codecs and settings.
struct CombinePlan {
    OverlapBands bands;
    LineKernel kernel;
    KernelArgs args;
    std::int32_t width;  // file 1's: the output line's values
    std::int32_t xOffset;
    std::int32_t zOffset;
};

// The codecs say how the lines are stored (their pixelSwap), which need not be the files'.
CombinePlan planCombination(const raxis::IpHeader& header1, const raxis::PixelCodec& codec1,
                            const raxis::IpHeader& header2, const raxis::PixelCodec& codec2,
                            const RunSettings& settings);

// Whether output line z takes a line of file 2, its line z + zOffset. Without a shared
// column no pixel of file 2 is used, so none of its lines is.
inline bool usesFile2(const CombinePlan& plan, std::int32_t z) {
    return plan.bands.columnBegin < plan.bands.columnEnd && z >= plan.bands.rowBegin && z < plan.bands.rowEnd;
}

// line1 holds file 1's line z and becomes the output's line z (its first `width` values);
// line2 is file 2's line z + zOffset when usesFile2, else unused.
void combineLine(const CombinePlan& plan, std::uint16_t* line1, const std::uint16_t* line2, std::int32_t z);

// Writes every output line, or ends the run through salvageOutput; a stop signal noted
// before a line ends the run with the output removed.
void combineImages(Run& run);

}  // namespace tarel
