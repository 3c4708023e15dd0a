// What the output will be, computed from the two inputs before it exists: its header
// record, its geometry and where file 2 meets it. A value: planning changes neither input,
// and every stage after it takes the plan it needs.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "raxis/ip_header.hpp"
#include "run/line_kernels.hpp"

namespace tarel {

// A centre outside [0, pixels) is moved to the nearest edge pixel; NaN goes to the far edge.
float clampCentre(float centre, std::int32_t pixels);

struct OutputPlan {
    // The finished output's header in host order: file 1's, its centres moved inside the
    // image, its records the output's, its memo stamped.
    raxis::HeaderRecord header;
    std::int32_t width = 0;         // pixels of a line: file 1's
    std::int32_t lines = 0;         // file 1's
    std::int32_t recordLength = 0;  // of every output record, the header's included
    std::int32_t lineValues = 0;    // 16-bit values of an output record
    std::int32_t xOffset = 0;       // x in file 2 of the output's pixel (0, 0)
    std::int32_t zOffset = 0;       // z likewise
    OverlapBands bands{};           // the output's rows and columns that file 2 reaches
    std::int64_t file2Start = 0;    // offset of the first line of file 2 the bands read
};

// The geometry of an output written from this header record as it stands (normalised, texts
// trimmed): its centres moved inside the image, its records the output's; no memo stamp and
// nothing of a file 2 (no overlap).
OutputPlan planImage(const raxis::HeaderRecord& image);

// Inputs with normalised headers (as the driver has them: read, checked, texts trimmed),
// the offsets of file 2, and the date of the memo stamp: file 1's planImage, its memo
// stamped, with where file 2 meets it.
OutputPlan planOutput(const raxis::HeaderRecord& file1, const raxis::HeaderRecord& file2, std::int32_t xOffset,
                      std::int32_t zOffset, std::string_view date);

// Block 1 and block 2 of the output in file order, claiming `lines` lines: 0 until every
// line is written, so that an output cut off outright claims none; the plan's count once
// they are; fewer for a salvage, whose direct beam z then stays inside the lines kept.
using HeaderBlocks = std::array<unsigned char, 2 * raxis::blockSize>;
HeaderBlocks outputHeaderBlocks(const OutputPlan& plan, std::int32_t lines);

}  // namespace tarel
