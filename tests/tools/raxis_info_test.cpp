// raxis-info run as a program: what it reports for files of every byte order and rato
// class, the preview it writes, and one line and status 1 for whatever it cannot read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Order;

e2e::RunResult runInfo(const e2e::Scratch& scratch, const std::vector<std::string>& args) {
    return e2e::runProgram(e2e::Program::RaxisInfo, scratch.dir(), args);
}

// The text after "name: " on its line, or "(missing)".
std::string field(const std::string& report, const std::string& name) {
    const std::string key = name + ": ";
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "(missing)";
}

std::string orderName(Order o) { return o == Order::Little ? "little-endian" : "big-endian"; }

// Twelve stored values covering unmarked, marked, saturated and the bare mark.
const std::vector<std::uint16_t> sample = {0, 5, 32767, 0x8005, 0xFFFF, 100, 7, 0x8000, 1, 2, 3, 4};
constexpr double unmarkedSum = 0 + 5 + 32767 + 100 + 7 + 1 + 2 + 3 + 4;

TEST(RaxisInfo, ReportsOrdersFieldsAndDecodedStatistics) {
    struct Row {
        Order header = Order::Big, pixels = Order::Big;
        float rato = 1;
        std::string ratoClass = {};
        double marked0x8005 = 0, saturated = 0;  // decoded 0x8005 and 0xFFFF
    };
    const std::string power8 = "power of two (shift 3), largest value 262136";
    const Row rows[] = {
        {.header = Order::Big, .pixels = Order::Big, .rato = 8, .ratoClass = power8, .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Big, .pixels = Order::Little, .rato = 8, .ratoClass = power8, .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Little, .pixels = Order::Little, .rato = 8, .ratoClass = power8, .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Little, .pixels = Order::Big, .rato = 8, .ratoClass = power8, .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Big, .pixels = Order::Big, .rato = 1,
         .ratoClass = "ratio one (marked values read as 0), largest value 32767", .marked0x8005 = 0, .saturated = 0},
        // 5 x 1.5 = 7.5 rounds up; 32767 x 1.5 = 49150.5 rounds up.
        {.header = Order::Little, .pixels = Order::Big, .rato = 1.5f,
         .ratoClass = "general (marked values times rato, rounded), largest value 49151", .marked0x8005 = 8,
         .saturated = 49151},
        {.header = Order::Big, .pixels = Order::Little, .rato = 3,
         .ratoClass = "general (marked values times rato, rounded), largest value 98301", .marked0x8005 = 15,
         .saturated = 98301},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("rato " + std::to_string(row.rato) + ", header " + orderName(row.header) + ", pixels " +
                     orderName(row.pixels));
        e2e::Scratch scratch;
        fixture::RaxisFile f;
        f.headerOrder = row.header;
        f.pixelOrder = row.pixels;
        f.rato = row.rato;
        f.xCentre = 2.5f;
        f.zCentre = 0.75f;
        f.xPixelSize = 0.125f;
        f.memo = "dark run 3";
        f.pixels = sample;
        f.writeTo(scratch / "in.img");
        const e2e::RunResult r = runInfo(scratch, {"in.img"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(field(r.out, "header byte order"), orderName(row.header));
        EXPECT_EQ(field(r.out, "pixel byte order"), orderName(row.pixels));
        EXPECT_EQ(field(r.out, "block 2 layout"),
                  row.header == Order::Little ? "old MS-DOS (ExtBlockDos)" : "standard (ExtBlockStd)");
        EXPECT_EQ(field(r.out, "xPixels"), "4");
        EXPECT_EQ(field(r.out, "zPixels"), "3");
        EXPECT_EQ(field(r.out, "recordLength"), "2048");
        EXPECT_EQ(field(r.out, "xPixelSize"), "0.125");
        EXPECT_EQ(field(r.out, "xCentre"), "2.5");
        EXPECT_EQ(field(r.out, "zCentre"), "0.75");
        EXPECT_EQ(field(r.out, "rato class"), row.ratoClass);
        EXPECT_EQ(field(r.out, "memo"), "dark run 3");
        const double maximum = std::max(32767.0, row.saturated);
        char mean[32];
        std::snprintf(mean, sizeof mean, "%.3f", (unmarkedSum + row.marked0x8005 + row.saturated) / 12.0);
        EXPECT_EQ(field(r.out, "minimum"), "0");
        EXPECT_EQ(field(r.out, "maximum"), std::to_string(static_cast<long>(maximum)));
        EXPECT_EQ(field(r.out, "mean"), mean);
        EXPECT_EQ(field(r.out, "marked"), "3");
        EXPECT_EQ(field(r.out, "saturated"), "1");
    }
}

TEST(RaxisInfo, ReadsPixelsWithTheRepairedGeometry) {
    // zPixels 3 but only two line records: two lines are read, and the stored field is shown.
    e2e::Scratch scratch;
    fixture::RaxisFile f;
    f.recordCount = 2;
    f.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9};
    f.writeTo(scratch / "in.img");
    const e2e::RunResult r = runInfo(scratch, {"in.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "zPixels"), "3");
    EXPECT_EQ(field(r.out, "image read as"), "4 x 2 (sizes repaired from recordLength and recordCount)");
    EXPECT_EQ(field(r.out, "maximum"), "8");
    EXPECT_EQ(field(r.out, "mean"), "4.500");
}

TEST(RaxisInfo, BadInputGetsOneLineAndStatusOne) {
    e2e::Scratch scratch;
    fixture::RaxisFile good;
    good.pixels = sample;
    good.writeTo(scratch / "good.img");
    const auto variant = [&](const std::string& name, auto change) {
        fixture::RaxisFile f = good;
        change(f);
        f.writeTo(scratch / name);
    };
    variant("short.img", [](fixture::RaxisFile& f) { f.length = 1500; });
    variant("headeronly.img", [](fixture::RaxisFile& f) { f.length = 2048; });
    variant("lastline.img", [](fixture::RaxisFile& f) { f.length = 3 * 2048 + 7; });
    variant("nolines.img", [](fixture::RaxisFile& f) { f.recordCount = 0; });
    variant("wide.img", [](fixture::RaxisFile& f) {
        f.xPixels = 10001;
        f.pixels.clear();
    });
    variant("lowrato.img", [](fixture::RaxisFile& f) { f.rato = 0.5f; });
    variant("nanrato.img", [](fixture::RaxisFile& f) { f.rato = std::numeric_limits<float>::quiet_NaN(); });
    fs::create_directory(scratch / "folder.img");

    const struct {
        std::vector<std::string> args;
        std::string says;  // part of the message
    } rows[] = {
        {{"missing.img"}, "cannot open"},
        {{"short.img"}, "too short for a header"},
        {{"headeronly.img"}, "line 0 of 3 is missing"},
        {{"lastline.img"}, "line 2 of 3 is missing"},
        {{"nolines.img"}, "image size out of bounds"},
        {{"wide.img"}, "image size out of bounds"},
        {{"lowrato.img"}, "outside 1 to 32768"},
        {{"nanrato.img"}, "outside 1 to 32768"},
        {{"folder.img"}, "too short for a header"},
        {{}, "usage"},
        {{"good.img", "good.img"}, "usage"},
        {{"--frobnicate", "good.img"}, "unknown option"},
        {{"good.img", "--png"}, "needs a file name"},
    };
    for (const auto& row : rows) {
        std::string call = "raxis-info";
        for (const std::string& a : row.args) call += " " + a;
        SCOPED_TRACE(call);
        const e2e::RunResult r = runInfo(scratch, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("raxis-info: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
}

// Width and height from a PNG's IHDR chunk, which follows the 8-byte signature.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fixture::Bytes& png) {
    const fixture::Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(png.size() > 24 && std::equal(signature.begin(), signature.end(), png.begin()));
    if (png.size() <= 24) return {0, 0};
    return {fixture::getU32(png, 16, Order::Big), fixture::getU32(png, 20, Order::Big)};
}

TEST(RaxisInfo, PngPreviewKeepsSmallImagesAndReducesLargeOnes) {
    e2e::Scratch scratch;
    fixture::RaxisFile small;
    small.pixels = sample;
    small.writeTo(scratch / "small.img");
    {
        const e2e::RunResult probe = runInfo(scratch, {"--png", "probe.png", "small.img"});
        if (probe.err.find("not available") != std::string::npos) GTEST_SKIP() << "built without libpng";
    }
    fixture::RaxisFile large;
    large.xPixels = 5000;
    large.zPixels = 3;
    large.writeTo(scratch / "large.img");

    const struct {
        std::string image;
        std::uint32_t width, height;
    } rows[] = {{"small.img", 4, 3}, {"large.img", 1667, 1}};  // 5000 / ceil(5000 / 2048)
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        const e2e::RunResult r = runInfo(scratch, {"--png", "view.png", row.image});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(field(r.out, "preview"), "(missing)");
        EXPECT_EQ(pngSize(fixture::readFile(scratch / "view.png")), std::make_pair(row.width, row.height));
        fs::remove(scratch / "view.png");
    }

    const e2e::RunResult r = runInfo(scratch, {"--png", "no/such/dir/view.png", "small.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot write preview"), std::string::npos) << r.err;
}

}  // namespace
