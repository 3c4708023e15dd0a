// raxis-stack run as a user runs it: every operation over a table of stacks against the
// stacking rule written out here (each frame decoded by its own rato, the values combined in
// double, encoded once by frame 1's); the refusals with their texts; a stop by a signal;
// and why the tool exists: a chain of pairwise tarel runs is not the mean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "raxis/compression.hpp"
#include "support/e2e_harness.hpp"
#include "support/oracle.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

#if defined(TAREL_COMPRESSION)
#include "tools/compress.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Order;
using fixture::RaxisFile;
using raxis::Compression;

e2e::RunResult runStack(const fs::path& dir, const std::vector<std::string>& args, const e2e::Limits& limits = {}) {
    return e2e::runProgram(e2e::Program::RaxisStack, dir, args, limits);
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// STEM, the number, ".img" (built by appending: GCC 12 warns falsely of a literal + to_string).
std::string numbered(const char* stem, int number) {
    std::string name = stem;
    name.append(std::to_string(number)).append(".img");
    return name;
}

// Width 300: two whole chunks of columns and a shorter one, as the program takes a line.
constexpr std::int32_t width = 300;
constexpr std::int32_t lines = 3;

// Stored values of every kind: columns 0-127 anything (marked, saturated, zero, the largest
// unmarked), 128-255 unmarked only, so that whole clean stretches are taken as such, and the
// rest anything again.
std::vector<std::uint16_t> pixels(unsigned variant) {
    std::mt19937 noise(variant * 7919u + 17u);
    std::vector<std::uint16_t> values;
    for (std::int32_t z = 0; z < lines; ++z)
        for (std::int32_t x = 0; x < width; ++x) {
            const unsigned pick = noise() % 8;
            const auto any = static_cast<std::uint16_t>(noise());
            const auto unmarked = static_cast<std::uint16_t>(any & 0x7FFF);
            const bool clean = x >= 128 && x < 256;
            std::uint16_t v = unmarked;
            if (pick == 0) v = 32767;
            if (pick == 1) v = static_cast<std::uint16_t>(noise() % 4);
            if (pick == 2 && !clean) v = static_cast<std::uint16_t>(any | 0x8000);
            if (pick == 3 && !clean) v = 0xFFFF;
            values.push_back(v);
        }
    return values;
}

struct Frame {
    Order header = Order::Big;
    Order pixel = Order::Big;
    float rato = 1.0f;
    std::optional<std::int32_t> recordLength;  // padded records
    Compression packed = Compression::None;
};

RaxisFile fileOf(const Frame& frame, unsigned variant) {
    RaxisFile f;
    f.headerOrder = frame.header;
    f.pixelOrder = frame.pixel;
    f.rato = frame.rato;
    f.xPixels = width;
    f.zPixels = lines;
    f.recordLength = frame.recordLength;
    f.pixels = pixels(variant);
    f.unusedFill = 0xA5;
    return f;
}

void writeFrame(const RaxisFile& f, Compression packed, const fs::path& path) {
    if (packed == Compression::None) return f.writeTo(path);
#if defined(TAREL_COMPRESSION)
    const Bytes plain = f.build();
    fixture::writeFile(path, tools::compressBytes(plain, packed));
#else
    (void)path;
    FAIL() << "a compressed frame in a build without the decoders";
#endif
}

enum class Op { Mean, Median, Sum, Min, Max, Clip };

// The rule's name for each operation; Clip is the mean with a clip.
oracle::Stacked ruleOf(Op op) {
    switch (op) {
        case Op::Median: return oracle::Stacked::Median;
        case Op::Sum: return oracle::Stacked::Sum;
        case Op::Min: return oracle::Stacked::Min;
        case Op::Max: return oracle::Stacked::Max;
        case Op::Mean:
        case Op::Clip: break;
    }
    return oracle::Stacked::Mean;
}

struct Recipe {
    Op op;
    std::vector<std::string> args;
    std::string stampName;  // after "raxis-stack ", before the frame count
};

const Recipe recipes[] = {
    {Op::Mean, {"--mean"}, "mean"}, {Op::Median, {"--median"}, "median"},
    {Op::Sum, {"--sum"}, "sum"},    {Op::Min, {"--min"}, "min"},
    {Op::Max, {"--max"}, "max"},    {Op::Clip, {"--mean", "--clip", "1.5"}, "mean"},
};

// The whole output: frame 1's header with its memo stamped and its natural records, each
// pixel stacked from every frame's decoded value.
Bytes expected(const std::vector<RaxisFile>& files, const Recipe& recipe, double scale, std::int32_t pad,
               const std::string& day) {
    const RaxisFile& f1 = files.front();
    const std::int32_t length = fixture::naturalRecordLength(width, f1.headerOrder);
    Bytes out(static_cast<std::size_t>(length) * (lines + 1), 0);
    const Bytes in = f1.build();
    std::copy_n(in.begin(), 2048, out.begin());
    std::string memo = "fixture,raxis-stack " + recipe.stampName + " " + std::to_string(files.size());
    if (recipe.op == Op::Clip) memo += " clip 1.5";
    memo += "/" + day;
    std::fill_n(out.begin() + fixture::at::memo, 80, 0);
    std::copy(memo.begin(), memo.end(), out.begin() + fixture::at::memo);
    fixture::putU32(out, fixture::at::recordLength, static_cast<std::uint32_t>(length), f1.headerOrder);
    for (std::int32_t z = 0; z < lines; ++z)
        for (std::int32_t x = 0; x < width; ++x) {
            std::vector<double> values;
            for (const RaxisFile& f : files)
                values.push_back(static_cast<double>(oracle::decode(oracle::storedAt(f, x, z), f.rato)));
            const double v =
                oracle::stacked(ruleOf(recipe.op), values, recipe.op == Op::Clip ? 1.5 : 0.0) * scale + pad;
            fixture::putU16(out, static_cast<std::size_t>(z + 1) * length + 2u * static_cast<std::size_t>(x),
                            oracle::encode(v, f1.rato), f1.pixelOrder);
        }
    return out;
}

std::string today() { return e2e::todayStamp().substr(std::string("tarel/").size()); }

std::string firstDifference(const Bytes& got, const Bytes& want) {
    if (got == want) return "";
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
           ", first difference at byte " + std::to_string(i);
}

TEST(RaxisStack, EveryOperationGivesTheRulesBytes) {
    const Order B = Order::Big, L = Order::Little;
    const Compression none = Compression::None;
#if defined(TAREL_COMPRESSION)
    const Compression gz = Compression::Gzip, zst = Compression::Zstd;
#else
    const Compression gz = none, zst = none;
#endif
    const struct {
        const char* name;
        std::vector<Frame> frames;
        double scale;
        std::int32_t pad;
    } stacks[] = {
        // clang-format off
        // name, frames {header order, pixel order, rato, record length, compression}, scale, pad
        {"one frame", {{B, B, 1.0f, {}, none}}, 1.0, 0},
        {"two, little, power of two", {{L, L, 8.0f, {}, none}, {L, L, 8.0f, {}, none}}, 1.0, -5},
        {"three, general, padded", {{B, L, 5.5f, 4096, none}, {L, B, 5.5f, {}, none}, {B, B, 2.0f, 2560, none}}, 2.5, 3},
        {"three, rato one among others", {{L, B, 1.0f, {}, none}, {B, B, 32768.0f, {}, none}, {L, L, 3.0f, {}, none}}, 1.0, 40000},
        {"eight, compressed", {{B, B, 8.0f, {}, gz}, {B, L, 8.0f, {}, zst}, {L, L, 1.0f, {}, none}, {B, B, 7.0f, 3000, gz},
                               {B, B, 8.0f, {}, none}, {L, B, 16.0f, {}, zst}, {B, B, 8.0f, {}, none}, {B, L, 8.0f, {}, none}}, 1.0, 0},
        {"eight, scaled", {{L, L, 8.0f, {}, none}, {L, L, 8.0f, {}, none}, {L, L, 8.0f, {}, none}, {L, L, 8.0f, {}, none},
                           {L, L, 8.0f, {}, none}, {L, L, 8.0f, {}, none}, {L, L, 8.0f, {}, none}, {L, L, 8.0f, {}, none}}, 0.125, 2},
        // clang-format on
    };
    for (const auto& stack : stacks) {
        e2e::Scratch scratch;
        std::vector<RaxisFile> files;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < stack.frames.size(); ++i) {
            files.push_back(fileOf(stack.frames[i], static_cast<unsigned>(i)));
            names.push_back(numbered("frame ", static_cast<int>(i) + 1));
            writeFrame(files.back(), stack.frames[i].packed, scratch / names.back());
        }
        for (const Recipe& recipe : recipes) {
            SCOPED_TRACE(std::string(stack.name) + ", " + recipe.stampName + (recipe.op == Op::Clip ? " clip" : ""));
            std::vector<std::string> args = recipe.args;
            for (const std::string& extra :
                 {std::string("--scale"), std::to_string(stack.scale), std::string("--pad"), std::to_string(stack.pad),
                  std::string("-o"), std::string("out.img"), std::string("--")})
                args.push_back(extra);
            args.insert(args.end(), names.begin(), names.end());
            const std::string before = today();
            const e2e::RunResult r = runStack(scratch.dir(), args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "");
            const Bytes got = fixture::readFile(scratch / "out.img");
            Bytes want = expected(files, recipe, stack.scale, stack.pad, before);
            if (got != want) want = expected(files, recipe, stack.scale, stack.pad, today());
            EXPECT_EQ(firstDifference(got, want), "");
            fs::remove(scratch / "out.img");
        }
    }
}

// A running mean by pairwise runs rounds at every step: its result depends on the order of
// the frames and is not the mean, which the stack gives in any order.
TEST(RaxisStack, ChainOfPairwiseRunsIsNotTheMean) {
    e2e::Scratch scratch;
    const std::uint16_t values[] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        RaxisFile f;
        f.pixels.assign(12, values[i]);
        f.writeTo(scratch / numbered("f", i + 1));
    }
    auto pixel = [&](const std::string& name) {
        return fixture::getU16(fixture::readFile(scratch / name), 2048, Order::Big);
    };
    auto chain = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& out) {
        ASSERT_EQ(
            e2e::runProgram(scratch.dir(), e2e::tarelArgs(a, "0.5", b, "0.5", "0", "0", "0", "half_" + out, "log"))
                .status,
            0);
        ASSERT_EQ(e2e::runProgram(scratch.dir(), e2e::tarelArgs("half_" + out, "0.6666666666666666", c,
                                                                "0.3333333333333333", "0", "0", "0", out, "log"))
                      .status,
                  0);
    };
    chain("f1.img", "f2.img", "f3.img", "chain_123.img");
    chain("f1.img", "f3.img", "f2.img", "chain_132.img");
    ASSERT_EQ(runStack(scratch.dir(), {"--mean", "-o", "mean_123.img", "f1.img", "f2.img", "f3.img"}).status, 0);
    ASSERT_EQ(runStack(scratch.dir(), {"--mean", "-o", "mean_132.img", "f1.img", "f3.img", "f2.img"}).status, 0);
    // The mean of 1, 2 and 1 is 4/3, stored as 1; the chains store 2 (1.5 -> 2, then 5/3) and 1.
    EXPECT_EQ(pixel("mean_123.img"), 1);
    EXPECT_EQ(pixel("mean_132.img"), 1);
    EXPECT_EQ(pixel("chain_123.img"), 2);
    EXPECT_EQ(pixel("chain_132.img"), 1);
}

// Refused before anything is made: exit status 2, the usage's line, nothing left.
TEST(RaxisStack, WrongCallsAreRefusedWithTheirTexts) {
    const struct {
        std::vector<std::string> args;
        std::string why;
    } rows[] = {
        {{"--mean", "-o", "out.img"}, messages::stackNoFrame},
        {{"--mean", "-o", "a.img", "a.img", "b.img"}, messages::stackOutputIsFrame("a.img", 1, "a.img")},
        {{"--mean", "-o", "./b.img", "a.img", "b.img"}, messages::stackOutputIsFrame("./b.img", 2, "b.img")},
        {{"--mean", "--scale", "nan", "-o", "out.img", "a.img"}, messages::stackScaleNotFinite("nan")},
        {{"--mean", "--scale", "inf", "-o", "out.img", "a.img"}, messages::stackScaleNotFinite("inf")},
        {{"--sum", "--scale", "-infinity", "-o", "out.img", "a.img"}, messages::stackScaleNotFinite("-infinity")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        e2e::Scratch scratch;
        RaxisFile().writeTo(scratch / "a.img");
        RaxisFile().writeTo(scratch / "b.img");
        const e2e::RunResult r = runStack(scratch.dir(), row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, messages::stackRefused(row.why));
        EXPECT_EQ(listing(scratch.dir()), (std::vector<std::string>{"a.img", "b.img"}));
    }
}

// More frames than may be open: refused, unless the soft limit can be raised to make room.
TEST(RaxisStack, FramesBeyondTheOpenFileLimitAreRefusedOrMadeRoomFor) {
    e2e::Scratch scratch;
    std::vector<std::string> args = {"--sum", "-o", "out.img"};
    for (int i = 0; i < 40; ++i) {
        RaxisFile f;
        f.pixels.assign(12, 1);
        args.push_back(numbered("f", i));
        f.writeTo(scratch / args.back());
    }
    // 40 frames, the output, the standard streams and eight to spare.
    const int needed = 40 + 1 + 3 + 8;
    e2e::Limits tight;
    tight.openFiles = {32, 32};
    const e2e::RunResult refused = runStack(scratch.dir(), args, tight);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, messages::stackRefused(messages::stackTooManyFrames(40, needed, 32)));
    EXPECT_FALSE(fs::exists(scratch / "out.img"));

    e2e::Limits raisable;
    raisable.openFiles = {32, needed};
    const e2e::RunResult done = runStack(scratch.dir(), args, raisable);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(fixture::getU16(fixture::readFile(scratch / "out.img"), 2048, Order::Big), 40);
}

// Frames that cannot be stacked: exit status 1, the file named, and no output left, also
// where it had been made before the fault came to light.
TEST(RaxisStack, FramesThatCannotBeStackedLeaveNoOutput) {
    RaxisFile good;
    good.xPixels = width;
    good.zPixels = lines;
    good.pixels = pixels(1);
    RaxisFile wider = good;
    wider.xPixels = width + 1;
    RaxisFile taller = good;
    taller.zPixels = lines + 1;
    RaxisFile coarser = good;
    coarser.zPixelSize = 0.15f;
    RaxisFile cut = good;
    cut.length = 2048 * 3 + 100;
    RaxisFile header = good;
    header.length = 1000;
    const Bytes plain = good.build();
    const struct {
        std::string name;
        std::function<void(const fs::path&)> write;
        std::string why;
    } rows[] = {
        {"missing.img", [](const fs::path&) {}, messages::stackCannotOpen("missing.img", "No such file or directory")},
        {"wider.img", [&](const fs::path& p) { wider.writeTo(p); },
         messages::stackSizeDiffers("wider.img", width + 1, lines, "good.img", width, lines)},
        {"taller.img", [&](const fs::path& p) { taller.writeTo(p); },
         messages::stackSizeDiffers("taller.img", width, lines + 1, "good.img", width, lines)},
        {"coarser.img", [&](const fs::path& p) { coarser.writeTo(p); },
         messages::stackPixelSizeDiffers("coarser.img", "0.1", "0.15", "good.img", "0.1", "0.1")},
        {"header.img", [&](const fs::path& p) { header.writeTo(p); }, messages::stackHeaderShort("header.img")},
        {"cut.img", [&](const fs::path& p) { cut.writeTo(p); }, messages::stackLineMissing("cut.img", 3, lines)},
#if defined(TAREL_COMPRESSION)
        {"cut.img.gz",
         [&](const fs::path& p) {
             const Bytes packed = tools::compressBytes(plain, Compression::Gzip);
             fixture::writeFile(
                 p, Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(
                                                               tools::trailerStart(packed, Compression::Gzip))));
         },
         messages::stackCutShort("cut.img.gz", "gzip")},
        {"corrupt.zst",
         [&](const fs::path& p) {
             Bytes packed = tools::compressBytes(plain, Compression::Zstd);
             packed[tools::trailerStart(packed, Compression::Zstd)] ^= 0x01;
             fixture::writeFile(p, packed);
         },
         messages::stackCorrupt("corrupt.zst", "zstd")},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::Scratch scratch;
        good.writeTo(scratch / "good.img");
        row.write(scratch / row.name);
        const auto before = listing(scratch.dir());
        const e2e::RunResult r =
            runStack(scratch.dir(), {"--median", "-o", "out.img", "good.img", row.name, "good.img"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, messages::stackFailed(row.why));
        EXPECT_EQ(listing(scratch.dir()), before);
    }
    e2e::Scratch scratch;
    good.writeTo(scratch / "good.img");
    fixture::writeFile(scratch / "out.img", {'k', 'e', 'p', 't'});
    const e2e::RunResult r = runStack(scratch.dir(), {"--max", "-o", "out.img", "good.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, messages::stackFailed(messages::stackExists("out.img")));
    EXPECT_EQ(fixture::readFile(scratch / "out.img"), (Bytes{'k', 'e', 'p', 't'}));
}

// A signal while the output is half made ends the run, and the output goes with it.
TEST(RaxisStack, SignalEndsTheRunWithNothingLeft) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        e2e::Scratch scratch;
        RaxisFile f;
        f.xPixels = width;
        f.zPixels = lines;
        f.pixels = pixels(2);
        f.writeTo(scratch / "a.img");
        const Bytes bytes = f.build();
        ASSERT_EQ(mkfifo((scratch / "fed.img").c_str(), 0600), 0);
        // Open for both, so that neither side waits; closed on exec, so that the stack holds no writer.
        const int feed = open((scratch / "fed.img").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        // The header and one line: the stack waits for the second with its output made.
        ASSERT_EQ(write(feed, bytes.data(), 2 * 2048), 2 * 2048);
        e2e::StartedProgram stack(e2e::programPath(e2e::Program::RaxisStack), {}, scratch.dir(),
                                  {"--mean", "-o", "out.img", "a.img", "fed.img"});
        for (int i = 0; i < 1000 && !(fs::exists(scratch / "out.img") && e2e::isAsleep(stack.pid())); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(scratch / "out.img"));
        kill(stack.pid(), signal);
        const e2e::RunResult r = stack.wait();
        close(feed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, messages::stackFailed(messages::stackInterrupted));
        EXPECT_EQ(listing(scratch.dir()), (std::vector<std::string>{"a.img", "fed.img"}));
    }
}

}  // namespace
