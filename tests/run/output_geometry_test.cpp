#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "run/output_file.hpp"
#include "run/weighted_sum.hpp"

namespace {

TEST(OutputRecordLength, WidthAndLayoutGiveRecordLength) {
    struct Row {
        std::int32_t width;
        std::int32_t standard;
        std::int32_t oldLayout;
    };
    // Twice the width, never below the 2048-byte header; the old layout rounds up to 512.
    const Row rows[] = {
        {1, 2048, 2048},    {1024, 2048, 2048}, {1025, 2050, 2560},    {1280, 2560, 2560},
        {1900, 3800, 4096}, {3000, 6000, 6144}, {10000, 20000, 20480},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tarel::outputRecordLengthFor(r.width, false, 2048), r.standard) << "width " << r.width;
        EXPECT_EQ(tarel::outputRecordLengthFor(r.width, true, 2048), r.oldLayout) << "width " << r.width;
    }
}

TEST(ClampCentre, OutsideTheImageMovesToTheNearestEdge) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float centre;
        std::int32_t pixels;
        float expected;
    };
    const Row rows[] = {
        {100.0f, 100, 99.0f}, {100.25f, 100, 99.0f}, {-3.5f, 100, 0.0f}, {99.5f, 100, 99.5f}, {99.0f, 100, 99.0f},
        {0.0f, 100, 0.0f},    {0.25f, 100, 0.25f},   {nan, 100, 99.0f},  {inf, 100, 99.0f},   {-inf, 100, 0.0f},
        {1e30f, 100, 99.0f},  {-1e-30f, 100, 0.0f},  {1.0f, 1, 0.0f},    {0.5f, 1, 0.5f},
    };
    for (const Row& r : rows) {
        const float got = tarel::clampCentre(r.centre, r.pixels);
        EXPECT_EQ(got, r.expected) << "centre " << r.centre << " pixels " << r.pixels;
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
    const Sizes sizes[] = {{10, 6, 10, 6}, {10, 6, 4, 3}, {4, 3, 10, 6}, {1, 1, 1, 1}, {7, 9, 12, 2}};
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
