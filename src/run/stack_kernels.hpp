// The pixel arithmetic of a stack of frames, one output line at a time: each input's line
// decoded as the program decodes, the values of each pixel combined in double by the
// operation, then scaled, padded and encoded once by the output's codec. Pure functions on
// line buffers; entries for each instruction set, chosen as the line kernels' are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raxis/pixel_codec.hpp"
#include "run/line_kernels.hpp"

namespace tarel {

enum class StackOp { Mean, Median, Sum, Minimum, Maximum };

// One step of a sorting network: in every column, row `low` takes the smaller of the two
// rows' values and row `high` the larger.
struct Comparator {
    std::uint32_t low;
    std::uint32_t high;
};

// The comparators that bring the middle value of `count` rows (the middle two for an even
// count) into their sorted rows, count / 2 and (count - 1) / 2, in the order they are applied:
// Batcher's odd-even merge sort, less every step that cannot reach those rows.
std::vector<Comparator> medianNetwork(std::size_t count);

// Columns taken at once: the values of every input for such a stretch are decoded together,
// and stay in the cache while the operation works through them.
inline constexpr std::int32_t stackChunk = 128;

// One output line of a stack. For every pixel x, with v_i the intensity of input i at x:
//   Sum      v_0 + v_1 + ... in input order;  Mean  that sum / N
//   Mean with clip K > 0: m = sum / N, s = sqrt(((v_0 - m)^2 + ...) / N); the sum of the
//            v_i with |v_i - m| <= K s, in input order, over their count (m when none is)
//   Median   the middle value, or the mean of the middle two ((a + b) * 0.5) for an even N
//   Minimum, Maximum
// then (that value × scale) + pad, encoded by `output`. Every step is one IEEE double
// operation, so each entry gives the same bytes.
struct StackLine {
    std::span<const std::uint16_t* const> lines;  // each input's line of `width` values, in its codec's order
    std::span<const raxis::PixelCodec> codecs;    // each input's
    std::int32_t width = 0;
    StackOp op = StackOp::Mean;
    double clip = 0.0;  // Mean only; 0: every value counts
    double scale = 1.0;
    double pad = 0.0;
    raxis::PixelCodec output;             // the codec the output line is stored by, and its order
    std::span<const Comparator> network;  // Median: medianNetwork(lines.size())
    std::int32_t* rows = nullptr;         // room for lines.size() × stackChunk values
    std::int16_t* shortRows = nullptr;    // the same
    std::uint16_t* out = nullptr;         // room for `width` values
};

using StackKernel = void (*)(const StackLine& line);

// The entries of the widest set that runs here (widestKernelSet()).
StackKernel chooseStackKernel();
// The entry of a given set, for tests and benchmarks; null when the set does not run here.
StackKernel chooseStackKernel(KernelSet set);

}  // namespace tarel
