// The pixel arithmetic of one line: output(x, z) = file1(x, z) * c1 + file2(x + dx, z + dz)
// * c2 + pad, with file 2's term absent where it has no pixel; and the bands of rows and
// columns where file 2 has one. Pure functions on line buffers: no stream, no run.
#pragma once

#include <cstdint>

#include "raxis/pixel_codec.hpp"

namespace tarel {

struct OverlapBands {
    std::int32_t rowBegin, rowEnd, columnBegin, columnEnd;
};

// Rows and columns of file 1 that have a partner in file 2 shifted by (dx, dz);
// begin <= end always, an empty band when the images do not meet.
OverlapBands overlapBands(std::int32_t w1, std::int32_t h1, std::int32_t w2, std::int32_t h2, std::int32_t dx,
                          std::int32_t dz);

struct KernelArgs {
    double c1;
    double c2;
    double pad;
    raxis::PixelCodec codec1;
    raxis::PixelCodec codec2;
};

// Replace values [begin, end) of line1 by file1 * c1 + pad.
using File1OnlyKernel = void (*)(std::uint16_t* line1, std::int32_t begin, std::int32_t end, const KernelArgs& args);
// Replace values [begin, end) of line1 by (file2[x + dx] * c2 + file1 * c1) + pad.
using OverlapKernel = void (*)(std::uint16_t* line1, const std::uint16_t* line2, std::int32_t begin, std::int32_t end,
                               std::int32_t dx, const KernelArgs& args);

struct LineKernel {
    File1OnlyKernel file1Only;
    OverlapKernel overlap;
};

// Fastest: the widest vectors this CPU runs; Portable: the instruction set every CPU
// of the architecture has (the two give the same values; tests compare them).
enum class KernelSet { Fastest, Portable };

// Chosen once per run from both codecs: the per-pixel loops make no class or byte-order test.
LineKernel chooseLineKernel(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2,
                            KernelSet set = KernelSet::Fastest);

}  // namespace tarel
