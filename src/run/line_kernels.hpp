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

// The instruction sets the kernels have entries for, narrowest first. Baseline is what every
// CPU of the architecture runs; Avx2 and Avx512 (F, BW, VL and DQ) exist on x86-64 only. All
// give the same values (the tests compare each with the per-value codec).
enum class KernelSet { Baseline, Avx2, Avx512 };
inline constexpr KernelSet allKernelSets[] = {KernelSet::Baseline, KernelSet::Avx2, KernelSet::Avx512};

const char* kernelSetName(KernelSet set);

// Whether this build has the set's entries and this CPU (and its OS) runs them.
bool kernelSetRuns(KernelSet set);

// The widest set that runs here: the one chooseLineKernel takes.
KernelSet widestKernelSet();

// Chosen once per run from both codecs: the per-pixel loops make no class or byte-order test.
// The entries are those of widestKernelSet().
LineKernel chooseLineKernel(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2);

// The entries of a given set, for tests and benchmarks that compare the sets; null pointers
// when the set does not run here (kernelSetRuns), never an entry the CPU would fault on.
LineKernel chooseLineKernel(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2, KernelSet set);

}  // namespace tarel
