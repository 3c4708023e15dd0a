// With integer coefficients and pad, runs of unmarked values take integer lanes, whose
// encoder has its own form of saturation and of the marked step's rounding half up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raxis/pixel_codec.hpp"
#include "run/weighted_sum.hpp"

namespace {

using Line = std::vector<std::uint16_t>;

TEST(LineKernelPaths, IntegerSumsAtTheEncoderEdges) {
    // Clean lines of sums that land on 0, 32767, 32768, exact halves of the marked step
    // and largestValue, through c1 = 1, c2 = -1 and pad, for each class of file 1.
    struct Case {
        float rato;
        double pad;
        std::uint16_t stored1, stored2;
        std::uint16_t want;
    };
    const Case cases[] = {
        {8.0f, 0, 100, 100, 0},          // zero
        {8.0f, 0, 100, 101, 0},          // negative
        {8.0f, 0, 32767, 0, 0x7FFF},     // largest unmarked
        {8.0f, 1, 32767, 0, 0x9000},     // 32768 = 4096 * 8
        {8.0f, 5, 32767, 0, 0x9001},     // 32772 / 8 = 4096.5 rounds up
        {8.0f, 3, 32767, 0, 0x9000},     // 32770 / 8 = 4096.25 rounds down
        {8.0f, 229368, 32767, 0, 0xFFFF},  // 262135: marked 32767, the saturated pattern
        {8.0f, 229369, 32767, 0, 0xFFFF},  // 262136 = largestValue
        {8.0f, -32767, 32767, 0, 0},
        {1.0f, 0, 32767, 1, 32766},
        {1.0f, 1, 32767, 1, 0xFFFF},     // 32767 = largestValue of rato 1
        {2.0f, 32767, 32767, 0, 0xFFFF},  // 65534 = largestValue of rato 2
        {2.0f, 32766, 32767, 0, 0xFFFF},  // 65533 / 2 = 32766.5 rounds up to 32767
        {2.0f, 32765, 32767, 0, 0xFFFE},  // 65532 / 2 = 32766
    };
    for (tarel::KernelSet set : {tarel::KernelSet::Fastest, tarel::KernelSet::Portable}) {
        for (const Case& c : cases) {
            const raxis::PixelCodec codec = *raxis::choosePixelCodec(c.rato, false);
            const tarel::LineKernel kernel = tarel::chooseLineKernel(codec, codec, set);
            const tarel::KernelArgs args{1.0, -1.0, c.pad, codec, codec};
            Line line1(300, c.stored1);
            const Line line2(300, c.stored2);
            kernel.overlap(line1.data(), line2.data(), 0, 300, 0, args);
            for (std::size_t x = 0; x < line1.size(); ++x)
                ASSERT_EQ(line1[x], c.want) << "rato " << c.rato << " pad " << c.pad << " stored " << c.stored1
                                            << " - " << c.stored2 << " x " << x;
        }
    }
}

}  // namespace
