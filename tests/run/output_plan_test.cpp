#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "raxis/ip_header.hpp"
#include "run/output_plan.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

TEST(ClampCentre, OutsideTheImageMovesToTheNearestEdge) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float centre;
        std::int32_t pixels;
        float expected;
    };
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

// A file 1 of 1025 x 40 pixels in records longer than its lines, its centres outside the
// image, and a file 2 of 500 x 30.
raxis::HeaderRecord file1(bool oldLayout) {
    raxis::HeaderRecord r;
    raxis::IpHeader& h = r.header;
    h.xPixels = 1025;
    h.zPixels = h.recordCount = 40;
    h.recordLength = 4000;
    h.xCentre = -3.0f;
    h.zCentre = std::numeric_limits<float>::quiet_NaN();
    h.rato = 8.0f;
    std::memcpy(h.memo, "run 3", 5);
    std::memcpy(r.block2.standard.reserved0, "block two", 9);
    r.oldLayout = r.headerSwap = oldLayout;
    return r;
}

raxis::HeaderRecord file2() {
    raxis::HeaderRecord r;
    r.header.xPixels = 500;
    r.header.zPixels = r.header.recordCount = 30;
    r.header.recordLength = 1200;
    return r;
}

// The plan is file 1's header with the output's records, centres inside the image and the
// memo stamped, nothing else changed; and where file 2 meets it.
TEST(PlanOutput, File1sHeaderWithTheOutputsGeometry) {
    for (const bool oldLayout : {false, true}) {
        SCOPED_TRACE(oldLayout ? "old layout" : "standard layout");
        const raxis::HeaderRecord f1 = file1(oldLayout);
        const tarel::OutputPlan plan = tarel::planOutput(f1, file2(), 10, -5, "2026-12-25");
        EXPECT_EQ(plan.width, 1025);
        EXPECT_EQ(plan.lines, 40);
        EXPECT_EQ(plan.recordLength, oldLayout ? 2560 : 2050);
        EXPECT_EQ(plan.lineValues, plan.recordLength / 2);
        const raxis::IpHeader& h = plan.header.header;
        EXPECT_EQ(h.recordLength, plan.recordLength);
        EXPECT_EQ(h.xCentre, 0.0f);
        EXPECT_EQ(h.zCentre, 39.0f);
        EXPECT_EQ(std::string(h.memo), "run 3,tarel/2026-12-25");

        raxis::HeaderRecord rest = plan.header;
        rest.header.recordLength = f1.header.recordLength;
        rest.header.xCentre = f1.header.xCentre;
        rest.header.zCentre = f1.header.zCentre;
        std::memcpy(rest.header.memo, f1.header.memo, sizeof rest.header.memo);
        EXPECT_EQ(std::memcmp(&rest.header, &f1.header, sizeof f1.header), 0);
        EXPECT_EQ(std::memcmp(&rest.block2, &f1.block2, sizeof f1.block2), 0);
        EXPECT_EQ(rest.oldLayout, f1.oldLayout);
        EXPECT_EQ(rest.headerSwap, f1.headerSwap);
    }
}

TEST(PlanOutput, File2sBandsAndFirstLine) {
    struct Row {
        std::int32_t dx, dz;
        tarel::OverlapBands bands;
        std::int64_t file2Start;
    };
    const Row rows[] = {
        // File 2's line 0 meets file 1's line 5; its column 10 file 1's column 0.
        {.dx = 10, .dz = -5, .bands = {5, 35, 0, 490}, .file2Start = 1200},
        // File 1's line 0 meets file 2's line 7, which is read first.
        {.dx = -20, .dz = 7, .bands = {0, 23, 20, 520}, .file2Start = 8 * 1200},
        // No line in common: no band, and file 2 is never read.
        {.dx = 0, .dz = 30, .bands = {0, 0, 0, 500}, .file2Start = 31 * 1200},
    };
    for (const Row& r : rows) {
        const tarel::OutputPlan plan = tarel::planOutput(file1(false), file2(), r.dx, r.dz, "2026-12-25");
        const std::string where = "dx " + std::to_string(r.dx) + " dz " + std::to_string(r.dz);
        EXPECT_EQ(plan.xOffset, r.dx) << where;
        EXPECT_EQ(plan.bands.rowBegin, r.bands.rowBegin) << where;
        EXPECT_EQ(plan.bands.rowEnd, r.bands.rowEnd) << where;
        EXPECT_EQ(plan.bands.columnBegin, r.bands.columnBegin) << where;
        EXPECT_EQ(plan.bands.columnEnd, r.bands.columnEnd) << where;
        EXPECT_EQ(plan.file2Start, r.file2Start) << where;
    }
}

// The header blocks in the file's byte order claim the lines asked for: none at first, all
// at the end, those kept for a salvage, whose beam z then lies inside them.
TEST(OutputHeaderBlocks, ClaimTheLinesAskedInTheFilesByteOrder) {
    const fixture::Order host =
        std::endian::native == std::endian::little ? fixture::Order::Little : fixture::Order::Big;
    const fixture::Order other = host == fixture::Order::Little ? fixture::Order::Big : fixture::Order::Little;
    struct Row {
        std::int32_t lines;
        float zCentre;
    };
    const Row rows[] = {{0, 20.5f}, {40, 20.5f}, {25, 20.5f}, {3, 2.0f}, {1, 0.0f}};
    for (const bool swapped : {false, true}) {
        raxis::HeaderRecord f1 = file1(swapped);
        f1.header.zCentre = 20.5f;
        const tarel::OutputPlan plan = tarel::planOutput(f1, file2(), 0, 0, "2026-12-25");
        const fixture::Order order = swapped ? other : host;
        for (const Row& r : rows) {
            const std::string where =
                std::string(swapped ? "swapped" : "host order") + ", " + std::to_string(r.lines) + " lines";
            const tarel::HeaderBlocks blocks = tarel::outputHeaderBlocks(plan, r.lines);
            const fixture::Bytes bytes(blocks.begin(), blocks.end());
            EXPECT_EQ(fixture::getU32(bytes, 788, order), static_cast<std::uint32_t>(r.lines)) << where;
            EXPECT_EQ(fixture::getU32(bytes, 772, order), static_cast<std::uint32_t>(r.lines)) << where;
            EXPECT_EQ(fixture::getU32(bytes, 544, order), std::bit_cast<std::uint32_t>(r.zCentre)) << where;
            EXPECT_EQ(fixture::getU32(bytes, 784, order), static_cast<std::uint32_t>(plan.recordLength)) << where;
            EXPECT_EQ(fixture::getU32(bytes, 768, order), 1025u) << where;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 1024, 9), "block two") << where;
        }
    }
}

}  // namespace
