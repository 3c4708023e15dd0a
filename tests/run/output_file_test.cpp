/*
 * A table of centres and pixel counts goes through tarel::clampCentre, and each result must match
 * the expected float in its bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "run/output_file.hpp"

namespace {

TEST(ClampCentre, OutsideTheImageMovesToTheNearestEdge) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float centre;
        std::int32_t pixels;
        float expected;
    };
    // A centre counts as inside while it is below the pixel count, even past the last pixel: of
    // 100 pixels, 99.5 stays and 100.0 moves to 99. NaN compares false with everything, so its row
    // pins the edge it must land on, 99, the same as +inf.
    const Row rows[] = {
        {100.0f, 100, 99.0f},
        {100.25f, 100, 99.0f},
        {-3.5f, 100, 0.0f},
        {99.5f, 100, 99.5f},
        {99.0f, 100, 99.0f},
        {0.0f, 100, 0.0f},
        {0.25f, 100, 0.25f},
        {nan, 100, 99.0f},
        {inf, 100, 99.0f},
        {-inf, 100, 0.0f},
        {1e30f, 100, 99.0f},
        {-1e-30f, 100, 0.0f},
        {1.0f, 1, 0.0f},
        {0.5f, 1, 0.5f},
        // -0.0 is not below 0: it stays, sign bit and all (80 00 00 00 in a big-endian header).
        {-0.0f, 100, -0.0f},
        {-0.0f, 1, -0.0f},
    };
    // Bit for bit, so that -0.0 and 0.0 differ.
    for (const Row& r : rows) {
        const float got = tarel::clampCentre(r.centre, r.pixels);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(r.expected))
            << "centre " << r.centre << " pixels " << r.pixels << ": got " << got;
    }
}

}  // namespace
