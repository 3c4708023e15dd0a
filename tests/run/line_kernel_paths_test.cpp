// The paths through a line: the bands where file 2 has partners, and, with integer
// coefficients and pad, the integer lanes that runs of unmarked values take, whose encoder
// has its own form of saturation and of the marked step's rounding half up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raxis/pixel_codec.hpp"
#include "run/line_kernels.hpp"

namespace {

using Line = std::vector<std::uint16_t>;

TEST(LineKernelPaths, IntegerSumsAtTheEncoderEdges) {
    // Clean lines of sums that land on 0, 32767, 32768, exact halves of the marked step
    // and largestValue, through c1 = 1, c2 = -1 and pad, for each class of file 1 (a
    // General one's dividing step is taken in double).
    struct Case {
        float rato;
        double pad;
        std::uint16_t stored1, stored2;
        std::uint16_t want;
    };
    const Case cases[] = {
        {.rato = 8.0f, .pad = 0, .stored1 = 100, .stored2 = 100, .want = 0},       // zero
        {.rato = 8.0f, .pad = 0, .stored1 = 100, .stored2 = 101, .want = 0},       // negative
        {.rato = 8.0f, .pad = 0, .stored1 = 32767, .stored2 = 0, .want = 0x7FFF},  // largest unmarked
        {.rato = 8.0f, .pad = 1, .stored1 = 32767, .stored2 = 0, .want = 0x9000},  // 32768 = 4096 * 8
        {.rato = 8.0f, .pad = 5, .stored1 = 32767, .stored2 = 0, .want = 0x9001},  // 32772 / 8 = 4096.5 rounds up
        {.rato = 8.0f, .pad = 3, .stored1 = 32767, .stored2 = 0, .want = 0x9000},  // 32770 / 8 = 4096.25 rounds down
        {.rato = 8.0f,
         .pad = 229368,
         .stored1 = 32767,
         .stored2 = 0,
         .want = 0xFFFF},  // 262135: marked 32767, the saturated pattern
        {.rato = 8.0f, .pad = 229369, .stored1 = 32767, .stored2 = 0, .want = 0xFFFF},  // 262136 = largestValue
        {.rato = 8.0f, .pad = -32767, .stored1 = 32767, .stored2 = 0, .want = 0},
        {.rato = 1.0f, .pad = 0, .stored1 = 32767, .stored2 = 1, .want = 32766},
        {.rato = 1.0f, .pad = 1, .stored1 = 32767, .stored2 = 1, .want = 0xFFFF},      // 32767 = largestValue of rato 1
        {.rato = 2.0f, .pad = 32767, .stored1 = 32767, .stored2 = 0, .want = 0xFFFF},  // 65534 = largestValue of rato 2
        {.rato = 2.0f,
         .pad = 32766,
         .stored1 = 32767,
         .stored2 = 0,
         .want = 0xFFFF},  // 65533 / 2 = 32766.5 rounds up to 32767
        {.rato = 2.0f, .pad = 32765, .stored1 = 32767, .stored2 = 0, .want = 0xFFFE},  // 65532 / 2 = 32766
        // General (rato 1.5, largestValue 49151): sums the marked step divides, and its edges.
        {.rato = 1.5f, .pad = 0, .stored1 = 32767, .stored2 = 0, .want = 0x7FFF},
        {.rato = 1.5f, .pad = 1, .stored1 = 32767, .stored2 = 0, .want = 0xD555},      // 32768 / 1.5 = 21845.33
        {.rato = 1.5f, .pad = 16382, .stored1 = 32767, .stored2 = 0, .want = 0xFFFE},  // 49149 / 1.5 = 32766
        {.rato = 1.5f,
         .pad = 16383,
         .stored1 = 32767,
         .stored2 = 0,
         .want = 0xFFFF},  // 49150 / 1.5 = 32766.67 rounds up to 32767
        {.rato = 1.5f, .pad = 16384, .stored1 = 32767, .stored2 = 0, .want = 0xFFFF},  // 49151 = largestValue
        {.rato = 3.0f, .pad = 1, .stored1 = 32767, .stored2 = 0, .want = 0xAAAB},      // 32768 / 3 = 10922.67
    };
    for (tarel::KernelSet set : tarel::allKernelSets) {
        if (!tarel::kernelSetRuns(set)) continue;
        for (const Case& c : cases) {
            const raxis::PixelCodec codec = *raxis::choosePixelCodec(c.rato, false);
            const tarel::LineKernel kernel = tarel::chooseLineKernel(codec, codec, set);
            const tarel::KernelArgs args{1.0, -1.0, c.pad, codec, codec};
            Line line1(300, c.stored1);
            const Line line2(300, c.stored2);
            kernel.overlap(line1.data(), line2.data(), 0, 300, 0, args);
            for (std::size_t x = 0; x < line1.size(); ++x)
                ASSERT_EQ(line1[x], c.want) << tarel::kernelSetName(set) << " rato " << c.rato << " pad " << c.pad
                                            << " stored " << c.stored1 << " - " << c.stored2 << " x " << x;
        }
    }
}

// The General class's marked step divides by rato. 54068.84921872615 / 3.2999999523162842
// is 16384.499999999996 and gives 0xC000; a product by the reciprocal would be 16384.5 and
// give 0xC001. Sums this near a half are too rare for the random lines to meet.
TEST(LineKernelPaths, GeneralMarkedStepDividesByRato) {
    const raxis::PixelCodec codec = *raxis::choosePixelCodec(3.3f, false);
    const tarel::KernelArgs args{54068.84921872615, 0.0, 0.0, codec, codec};
    for (tarel::KernelSet set : tarel::allKernelSets) {
        if (!tarel::kernelSetRuns(set)) continue;
        const tarel::LineKernel kernel = tarel::chooseLineKernel(codec, codec, set);
        Line alone(300, 1), overlapping(300, 1);
        const Line line2(300, 0);
        kernel.file1Only(alone.data(), 0, 300, args);
        kernel.overlap(overlapping.data(), line2.data(), 0, 300, 0, args);
        EXPECT_EQ(alone, Line(300, 0xC000)) << tarel::kernelSetName(set);
        EXPECT_EQ(overlapping, Line(300, 0xC000)) << tarel::kernelSetName(set);
    }
}

// Which x of file 1 has a partner x + d inside file 2, by trying every x.
struct Expected {
    std::int32_t begin, end;
    bool any;
};
Expected bruteForce(std::int32_t size1, std::int32_t size2, std::int32_t d) {
    Expected e{0, 0, false};
    for (std::int32_t x = 0; x < size1; ++x) {
        const bool inside = x + d >= 0 && x + d < size2;
        if (inside && !e.any)
            e = {x, x + 1, true};
        else if (inside)
            e.end = x + 1;
    }
    return e;
}

void expectBand(std::int32_t begin, std::int32_t end, std::int32_t size1, std::int32_t size2, std::int32_t d,
                const char* axis) {
    const Expected e = bruteForce(size1, size2, d);
    SCOPED_TRACE(testing::Message() << axis << ": size1 " << size1 << " size2 " << size2 << " shift " << d);
    if (e.any) {
        EXPECT_EQ(begin, e.begin);
        EXPECT_EQ(end, e.end);
    } else {
        // The line loop fills [0, begin), [begin, end), [end, size1): an empty band must
        // still split [0, size1) into ranges that are in order.
        EXPECT_EQ(begin, end);
        EXPECT_GE(begin, 0);
        EXPECT_LE(end, size1);
    }
}

TEST(OverlapBands, EveryDirectionAndNoOverlap) {
    struct Sizes {
        std::int32_t w1, h1, w2, h2;
    };
    const Sizes sizes[] = {{.w1 = 10, .h1 = 6, .w2 = 10, .h2 = 6},
                           {.w1 = 10, .h1 = 6, .w2 = 4, .h2 = 3},
                           {.w1 = 4, .h1 = 3, .w2 = 10, .h2 = 6},
                           {.w1 = 1, .h1 = 1, .w2 = 1, .h2 = 1},
                           {.w1 = 7, .h1 = 9, .w2 = 12, .h2 = 2}};
    for (const Sizes& s : sizes) {
        // Every shift the driver can hand over, and a step beyond it on either side.
        for (std::int32_t dx = -s.w1 - 2; dx <= s.w2 + 2; ++dx) {
            for (std::int32_t dz = -s.h1 - 2; dz <= s.h2 + 2; ++dz) {
                const tarel::OverlapBands b = tarel::overlapBands(s.w1, s.h1, s.w2, s.h2, dx, dz);
                expectBand(b.columnBegin, b.columnEnd, s.w1, s.w2, dx, "columns");
                expectBand(b.rowBegin, b.rowEnd, s.h1, s.h2, dz, "rows");
            }
        }
    }
}

}  // namespace
