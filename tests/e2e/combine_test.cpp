// Whole runs checked byte for byte: the output file is rebuilt here from the inputs by the
// combination rule (support/oracle, written independently of the program) and compared
// with what the program wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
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

using oracle::decode;
using oracle::encode;
using oracle::outputRecordLength;

using oracle::storedAt;

// Text fields the tests fill with trailing blanks, and what cleaning makes of them.
constexpr std::size_t text0 = 0, text10 = 10;
constexpr std::size_t dosLastText = fixture::at::block2 + 28, stdLastText = fixture::at::block2 + 256;
const std::string memoText = "fixture   ";

void addTextPatches(RaxisFile& f) {
    auto put = [&f](std::size_t at, const std::string& s) { f.patches.push_back({at, Bytes(s.begin(), s.end())}); };
    put(text0, "AB  D     ");
    put(text10, "0123456789");  // full to the last byte: stays
    put(f.headerOrder == Order::Little ? dosLastText : stdLastText, "block two   ");
    f.memo = memoText;
}

// Trailing blanks and NULs of a text field become NUL, back to its last other byte.
void trimText(Bytes& b, std::size_t at, std::size_t size) {
    for (std::size_t i = at + size; i > at && (b[i - 1] == ' ' || b[i - 1] == 0); --i) b[i - 1] = 0;
}

void putText(Bytes& b, std::size_t at, std::size_t size, const std::string& s) {
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The whole output file after `lines` lines (all of file 1's lines for a complete run), its
// memo stamped with `stamp`. A run stamps the day it ran on, so a test builds it for today
// taken before the run and, when the day has changed by the end, again for the new day.
Bytes expectedOutput(const RaxisFile& f1, const RaxisFile& f2, const oracle::Combination& k, std::int32_t lines,
                     const std::string& stamp) {
    const Order h = f1.headerOrder;
    const std::int32_t length = outputRecordLength(f1.xPixels, h);
    const std::int32_t h1 = f1.effectiveRecordCount();
    const std::int32_t h2 = f2.effectiveRecordCount();
    Bytes out(static_cast<std::size_t>(length) * static_cast<std::size_t>(lines + 1), 0);

    const Bytes in = f1.build();
    std::copy_n(in.begin(), 2048, out.begin());
    trimText(out, text0, 10);
    trimText(out, text10, 10);
    // The last field of block 2 may end in line 0 where records are shorter than the header.
    trimText(out, h == Order::Little ? dosLastText : stdLastText, h == Order::Little ? 996 : 768);
    putText(out, fixture::at::memo, 80, "fixture," + stamp);
    fixture::putU32(out, fixture::at::recordLength, static_cast<std::uint32_t>(length), h);
    float zCentre = oracle::clamped(f1.zCentre, h1);
    if (lines < h1) {
        fixture::putU32(out, fixture::at::recordCount, static_cast<std::uint32_t>(lines), h);
        fixture::putU32(out, fixture::at::zPixels, static_cast<std::uint32_t>(lines), h);
        zCentre = oracle::clamped(zCentre, lines);
    }
    fixture::putU32(out, fixture::at::xCentre, fixture::floatBits(oracle::clamped(f1.xCentre, f1.xPixels)), h);
    fixture::putU32(out, fixture::at::zCentre, fixture::floatBits(zCentre), h);

    for (std::int32_t z = 0; z < lines; ++z) {
        for (std::int32_t x = 0; x < f1.xPixels; ++x) {
            const double d1 = static_cast<double>(decode(storedAt(f1, x, z), f1.rato));
            const std::int32_t x2 = x + k.dx, z2 = z + k.dz;
            std::optional<double> d2;
            if (x2 >= 0 && x2 < f2.xPixels && z2 >= 0 && z2 < h2)
                d2 = static_cast<double>(decode(storedAt(f2, x2, z2), f2.rato));
            const double v = oracle::combined(k, d1, d2);
            const std::size_t at =
                static_cast<std::size_t>(z + 1) * static_cast<std::size_t>(length) + 2u * static_cast<std::size_t>(x);
            fixture::putU16(out, at, encode(v, f1.rato), f1.pixelOrder);
        }
    }
    return out;
}

// Where two files first differ, told in records and fields.
std::string firstDifference(const Bytes& got, const Bytes& want, std::int32_t recordLength) {
    if (got == want) return "";
    const std::size_t n = std::min(got.size(), want.size());
    std::size_t i = 0;
    while (i < n && got[i] == want[i]) ++i;
    std::string where = "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    if (i < n) {
        const std::size_t record = i / static_cast<std::size_t>(recordLength);
        where += "; first difference at byte " + std::to_string(i) + " (record " + std::to_string(record) +
                 ", offset " + std::to_string(i % static_cast<std::size_t>(recordLength)) + "): got " +
                 std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    }
    return where;
}

// Stored values of every kind: edges, unmarked, marked, anything.
std::vector<std::uint16_t> storedValues(std::size_t count, std::mt19937& rng) {
    const std::uint16_t edges[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0x00FF, 0xFF00, 0x0080, 0x8080};
    std::uniform_int_distribution<unsigned> any(0, 0xFFFF);
    std::vector<std::uint16_t> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned r = any(rng);
        switch (i % 4) {
            case 0: v[i] = edges[(i / 4) % std::size(edges)]; break;
            case 1: v[i] = static_cast<std::uint16_t>(r & 0x7FFF); break;
            case 2: v[i] = static_cast<std::uint16_t>(r | 0x8000); break;
            default: v[i] = static_cast<std::uint16_t>(r); break;
        }
    }
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

std::string text(std::int32_t v) { return std::to_string(v); }

// --- Complete runs ---------------------------------------------------------------------

struct Offsets {
    std::string dx, dz;  // as passed: numbers or "auto"
    float xc1, zc1, xc2, zc2;
};

// Offsets in every direction, down to one shared column and line, and auto offsets that
// round to no overlap at all along one axis.
std::vector<Offsets> offsetCases(std::int32_t w1, std::int32_t h1, std::int32_t w2, std::int32_t h2) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float fw1 = static_cast<float>(w1), fh1 = static_cast<float>(h1);
    const float fw2 = static_cast<float>(w2), fh2 = static_cast<float>(h2);
    return {
        // Explicit offsets leave the centres free, so these also show the clamping.
        {"0", "0", fw1, -3.5f, 1, 1},
        {"3", "1", -3.5f, fh1, 1, 1},
        {"-3", "-2", fw1 - 0.5f, nan, 1, 1},
        {text(w2 - 1), text(h2 - 1), nan, fh1 - 0.5f, 1, 1},
        {text(-(w1 - 1)), text(-(h1 - 1)), 2, 2, 1, 1},
        {"2", "-1", 0, 0, 1, 1},
        {"-2", "2", 1.5f, 0.25f, 1, 1},
        // Differences 2.5 and -1.5 round up to 3 and -1.
        {"auto", "auto", 10, 2, 12.5f, 0.5f},
        {"auto", "auto", 0, 1, fw2 - 0.5f, 1},   // dx = w2
        {"auto", "auto", fw1 - 0.25f, 1, 0, 1},  // dx = -w1
        {"auto", "auto", 3, 0, 3, fh2 - 0.5f},   // dz = h2
        {"auto", "auto", 3, fh1 - 0.25f, 3, 0},  // dz = -h1
    };
}

std::int32_t offsetValue(const std::string& given, float c1, float c2) {
    if (given == "auto") return oracle::autoOffset(c1, c2);
    return static_cast<std::int32_t>(std::strtol(given.c_str(), nullptr, 10));
}

struct Weights {
    std::string c1, c2, pad;
};
const Weights weightCases[] = {
    {"1", "-1", "0"}, {"0.37", "-1.91", "100"}, {"2", "3", "-100"}, {"0.5", "0.5", "0"}, {"1", "0", "100"},
};

struct CombineCase {
    float rato1 = 1, rato2 = 1;
    Order header1 = Order::Big, pixel1 = Order::Big, header2 = Order::Big, pixel2 = Order::Big;
    std::int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::optional<std::int32_t> recordLength1 = {}, recordLength2 = {};
    std::size_t offset = 0;                                     // into offsetCases
    std::size_t weights = 0;                                    // into weightCases
    unsigned pixelDraw = 0;                                     // which random stored values the files hold
    std::string name = {};                                      // for display only
    raxis::Compression compression = raxis::Compression::None;  // of both files
};

// A file's bytes, compressed as the case says.
void writeFile(const fs::path& path, const RaxisFile& f, [[maybe_unused]] raxis::Compression kind) {
#if defined(TAREL_COMPRESSION)
    if (kind != raxis::Compression::None) return fixture::writeFile(path, tools::compressBytes(f.build(), kind));
#endif
    f.writeTo(path);
}

std::string orderName(Order o) { return o == Order::Big ? "B" : "L"; }
std::string ratoName(float r) {
    return r == 1.0f ? "r1" : r == 8.0f ? "r8" : r == 2.0f ? "r2" : r == 1.5f ? "r1p5" : "r1p1";
}

std::vector<CombineCase> combineCases() {
    std::vector<CombineCase> cases;
    const float ratos1[] = {1.0f, 8.0f, 1.5f};
    const float ratos2[] = {1.0f, 2.0f, 1.1f};
    const Order orders[] = {Order::Big, Order::Little};
    // File 2 as large as file 1, smaller in both directions, or larger.
    const std::int32_t dw[] = {0, -3, 6};
    const std::int32_t h2s[] = {4, 3, 7};
    std::size_t n = 0;
    for (float r1 : ratos1)
        for (float r2 : ratos2)
            for (Order h1 : orders)
                for (Order p1 : orders)
                    for (Order h2 : orders)
                        for (Order p2 : orders)
                            for (std::int32_t w1 : {1024, 1025}) {
                                CombineCase c{.rato1 = r1,
                                              .rato2 = r2,
                                              .header1 = h1,
                                              .pixel1 = p1,
                                              .header2 = h2,
                                              .pixel2 = p2,
                                              .w1 = w1,
                                              .h1 = 4,
                                              .w2 = w1 + dw[n % 3],
                                              .h2 = h2s[(n / 3) % 3],
                                              .offset = n % 12,
                                              .weights = n % std::size(weightCases),
                                              .pixelDraw = static_cast<unsigned>(cases.size())};
                                c.name = ratoName(r1) + orderName(h1) + orderName(p1) + "_" + ratoName(r2) +
                                         orderName(h2) + orderName(p2) + "_w" + std::to_string(w1) + "_o" +
                                         std::to_string(c.offset);
                                cases.push_back(c);
                                ++n;
                            }
    // File 1 records longer or shorter than the output's, read along their own length,
    // and a file 2 whose records are longer than its lines.
    struct Records {
        std::int32_t w1;
        Order header1;
        std::int32_t record1, record2;
        const char* name;
        Order header2 = Order::Big;
        std::int32_t lines = 5;   // of file 1; file 2 has one more
        bool compressed = false;  // the second and third offsets with both files compressed
    };
    constexpr Order hostOrder = std::endian::native == std::endian::little ? Order::Little : Order::Big;
    const Records records[] = {
        {.w1 = 1025, .header1 = Order::Big, .record1 = 2051, .record2 = 2100, .name = "longer_odd"},      // output 2050
        {.w1 = 1024, .header1 = Order::Little, .record1 = 4000, .record2 = 6000, .name = "longer"},       // output 2048
        {.w1 = 1000, .header1 = Order::Big, .record1 = 2000, .record2 = 2600, .name = "shorter"},         // output 2048
        {.w1 = 1025, .header1 = Order::Little, .record1 = 2050, .record2 = 4100, .name = "shorter_old"},  // output 2560
        // Odd lengths just past the output's: the line buffer must hold the whole record.
        {.w1 = 1024, .header1 = Order::Big, .record1 = 2049, .record2 = 2100, .name = "longer_by_one"},  // output 2048
        {.w1 = 1284, .header1 = Order::Big, .record1 = 2569, .record2 = 2600, .name = "longer_by_one_wide"},  // 2568
        // Past the 256 KiB read whole, the rest is read in pieces, the last of one byte. A
        // record length this large is told apart from a byte-swapped one only in the host's
        // own byte order.
        {.w1 = 6, .header1 = hostOrder, .record1 = 262145, .record2 = 2048, .name = "piecewise_last_byte"},
        {.w1 = 6, .header1 = hostOrder, .record1 = 600000, .record2 = 2048, .name = "piecewise"},
        // File 2's records are read in pieces past 256 KiB too; records past a mebibyte in
        // either file, plain and compressed (a decoder fills each read in many steps).
        {.w1 = 6,
         .header1 = hostOrder,
         .record1 = 2048,
         .record2 = 262145,
         .name = "file2_piecewise_last_byte",
         .header2 = hostOrder},
        {.w1 = 6,
         .header1 = hostOrder,
         .record1 = 1100000,
         .record2 = 2048,
         .name = "file1_past_a_mebibyte",
         .lines = 3,
         .compressed = true},
        {.w1 = 6,
         .header1 = hostOrder,
         .record1 = 2048,
         .record2 = 1100001,
         .name = "file2_past_a_mebibyte",
         .header2 = hostOrder,
         .lines = 3,
         .compressed = true},
    };
    const raxis::Compression packings[] = {raxis::Compression::None, raxis::Compression::Gzip,
                                           raxis::Compression::Zstd};
    for (const Records& r : records) {
        for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            CombineCase c{.rato1 = 8.0f,
                          .rato2 = 1.5f,
                          .header1 = r.header1,
                          .pixel1 = Order::Big,
                          .header2 = r.header2,
                          .pixel2 = Order::Little,
                          .w1 = r.w1,
                          .h1 = r.lines,
                          .w2 = r.w1 - 2,
                          .h2 = r.lines + 1,
                          .recordLength1 = r.record1,
                          .recordLength2 = r.record2,
                          .offset = offset,
                          .weights = offset + 1,
                          .pixelDraw = static_cast<unsigned>(cases.size()),
                          .compression = r.compressed ? packings[offset] : raxis::Compression::None};
            c.name = std::string("records_") + r.name + "_o" + std::to_string(offset);
            if (c.compression != raxis::Compression::None)
                c.name += std::string("_") + raxis::compressionName(c.compression);
            cases.push_back(c);
        }
    }
    return cases;
}

void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }

class Combine : public testing::TestWithParam<CombineCase> {};

TEST_P(Combine, OutputIsTheShiftedWeightedSumByteForByte) {
    const CombineCase& c = GetParam();
    if (c.compression != raxis::Compression::None && !raxis::decodesCompressedInputs())
        GTEST_SKIP() << "built without the decoders (TAREL_COMPRESSION off)";
    const Offsets off = offsetCases(c.w1, c.h1, c.w2, c.h2)[c.offset];
    const Weights& w = weightCases[c.weights];
    std::mt19937 rng(c.pixelDraw);

    RaxisFile f1;
    f1.rato = c.rato1;
    f1.headerOrder = c.header1;
    f1.pixelOrder = c.pixel1;
    f1.xPixels = c.w1;
    f1.zPixels = c.h1;
    f1.recordLength = c.recordLength1;
    f1.xCentre = off.xc1;
    f1.zCentre = off.zc1;
    f1.pixels = storedValues(static_cast<std::size_t>(c.w1 * c.h1), rng);
    // What file 1's records hold past their lines must not reach the output's zero tails.
    f1.unusedFill = 0xAB;
    addTextPatches(f1);
    RaxisFile f2;
    f2.rato = c.rato2;
    f2.headerOrder = c.header2;
    f2.pixelOrder = c.pixel2;
    f2.xPixels = c.w2;
    f2.zPixels = c.h2;
    f2.recordLength = c.recordLength2;
    f2.xCentre = off.xc2;
    f2.zCentre = off.zc2;
    f2.memo = "second";
    f2.pixels = storedValues(static_cast<std::size_t>(c.w2 * c.h2), rng);
    f2.unusedFill = 0xCD;

    e2e::Scratch scratch;
    writeFile(scratch / "a.img", f1, c.compression);
    writeFile(scratch / "b.img", f2, c.compression);
    const std::string dayBefore = e2e::todayStamp();
    const e2e::RunResult r = e2e::checkedRun(
        scratch.dir(), e2e::tarelArgs("a.img", w.c1, "b.img", w.c2, off.dx, off.dz, w.pad, "out.img", "log"));
    const std::string dayAfter = e2e::todayStamp();
    ASSERT_EQ(r.status, 0) << e2e::readTextIfAny(scratch / "log") << r.err;
    EXPECT_EQ(e2e::readText(scratch / "log"), messages::runLine("a.img", "b.img") + messages::success);
    const bool differ = c.header1 != c.header2 || c.rato1 != c.rato2;
    EXPECT_EQ(r.out, differ ? messages::formatNotice : "");
    EXPECT_EQ(r.err, "");

    const oracle::Combination k{.c1 = std::strtod(w.c1.c_str(), nullptr),
                                .c2 = std::strtod(w.c2.c_str(), nullptr),
                                .pad = static_cast<std::int32_t>(std::strtol(w.pad.c_str(), nullptr, 10)),
                                .dx = offsetValue(off.dx, off.xc1, off.xc2),
                                .dz = offsetValue(off.dz, off.zc1, off.zc2)};
    const Bytes got = fixture::readFile(scratch / "out.img");
    Bytes want = expectedOutput(f1, f2, k, c.h1, dayBefore);
    if (got != want && dayAfter != dayBefore) want = expectedOutput(f1, f2, k, c.h1, dayAfter);
    EXPECT_TRUE(got == want) << "dx " << k.dx << " dz " << k.dz << ": "
                             << firstDifference(got, want, outputRecordLength(c.w1, c.header1));
}

INSTANTIATE_TEST_SUITE_P(Files, Combine, testing::ValuesIn(combineCases()),
                         [](const testing::TestParamInfo<CombineCase>& info) { return info.param.name; });

// --- Salvage ---------------------------------------------------------------------------

struct SalvageCase {
    const char* name = "";       // for display only
    int shortFile = 1;           // the input that ends early
    std::int32_t fullLines = 0;  // whole line records it still holds
    std::int32_t dz = 0;
    Order header1 = Order::Big;
    float zCentre = 1;
    float rato2 = 8;             // file 1 has 8; another value adds the format notice
    std::int32_t linesKept = 0;  // expected
    std::size_t cutInLine = 0;   // bytes of the line the run stops at that are there; 0: half its record
};

void PrintTo(const SalvageCase& c, std::ostream* os) { *os << c.name; }

class Salvage : public testing::TestWithParam<SalvageCase> {};

TEST_P(Salvage, KeepsTheLinesWrittenOrRemovesTheOutput) {
    const SalvageCase& c = GetParam();
    std::mt19937 rng(7);
    RaxisFile f1;
    f1.rato = 8.0f;
    f1.headerOrder = c.header1;
    f1.pixelOrder = Order::Little;
    f1.xPixels = 6;
    f1.zPixels = 5;
    f1.zCentre = c.zCentre;
    f1.pixels = storedValues(30, rng);
    addTextPatches(f1);
    RaxisFile f2 = f1;
    f2.rato = c.rato2;
    f2.headerOrder = c.header1;
    f2.pixelOrder = Order::Big;
    f2.patches.clear();
    f2.pixels = storedValues(30, rng);
    // The line the run stops at is there up to half its record, or as far as cutInLine says.
    RaxisFile& cut = c.shortFile == 1 ? f1 : f2;
    const std::size_t record = static_cast<std::size_t>(cut.effectiveRecordLength());
    cut.length = static_cast<std::size_t>(c.fullLines + 1) * record + (c.cutInLine ? c.cutInLine : record / 2);

    e2e::Scratch scratch;
    f1.writeTo(scratch / "a.img");
    f2.writeTo(scratch / "b.img");
    const std::string dayBefore = e2e::todayStamp();
    const e2e::RunResult r = e2e::checkedRun(
        scratch.dir(),
        e2e::tarelArgs("a.img", "0.37", "b.img", "-1.91", "1", std::to_string(c.dz), "100", "out.img", "log"));
    const std::string dayAfter = e2e::todayStamp();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const std::string notice = c.rato2 != 8.0f ? messages::formatNotice : "";
    const std::string message = messages::tooShort(c.shortFile);
    if (c.linesKept == 0) {
        EXPECT_EQ(e2e::readText(scratch / "log"), messages::runLine("a.img", "b.img") + message + messages::removed);
        EXPECT_EQ(r.out, notice);
        EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out.img")));
        return;
    }
    EXPECT_EQ(e2e::readText(scratch / "log"), messages::runLine("a.img", "b.img") + message);
    EXPECT_EQ(r.out, notice + messages::savedNotice);
    // The rule works on the header as stated; the cut only ends the run.
    RaxisFile stated1 = f1;
    stated1.length.reset();
    RaxisFile stated2 = f2;
    stated2.length.reset();
    const oracle::Combination k{.c1 = 0.37, .c2 = -1.91, .pad = 100, .dx = 1, .dz = c.dz};
    const Bytes got = fixture::readFile(scratch / "out.img");
    Bytes want = expectedOutput(stated1, stated2, k, c.linesKept, dayBefore);
    if (got != want && dayAfter != dayBefore) want = expectedOutput(stated1, stated2, k, c.linesKept, dayAfter);
    EXPECT_TRUE(got == want) << firstDifference(got, want, outputRecordLength(6, c.header1));
}

const SalvageCase salvageCases[] = {
    {.name = "file1_line0",
     .shortFile = 1,
     .fullLines = 0,
     .dz = 0,
     .header1 = Order::Big,
     .zCentre = 1.0f,
     .rato2 = 8.0f,
     .linesKept = 0},
    {.name = "file2_line0",
     .shortFile = 2,
     .fullLines = 0,
     .dz = 0,
     .header1 = Order::Little,
     .zCentre = 1.0f,
     .rato2 = 8.0f,
     .linesKept = 0},
    {.name = "file1_line3_centre_clamped",
     .shortFile = 1,
     .fullLines = 3,
     .dz = 0,
     .header1 = Order::Big,
     .zCentre = 4.0f,
     .rato2 = 1.5f,
     .linesKept = 3},
    {.name = "file1_line2_old_layout",
     .shortFile = 1,
     .fullLines = 2,
     .dz = -1,
     .header1 = Order::Little,
     .zCentre = 0.5f,
     .rato2 = 1.5f,
     .linesKept = 2},
    {.name = "file2_line2_centre_clamped",
     .shortFile = 2,
     .fullLines = 2,
     .dz = 0,
     .header1 = Order::Little,
     .zCentre = 2.0f,
     .rato2 = 8.0f,
     .linesKept = 2},
    // Output line z takes file 2's line z + dz.
    {.name = "file2_ahead",
     .shortFile = 2,
     .fullLines = 3,
     .dz = 1,
     .header1 = Order::Big,
     .zCentre = 4.0f,
     .rato2 = 1.5f,
     .linesKept = 2},
    {.name = "file2_behind",
     .shortFile = 2,
     .fullLines = 1,
     .dz = -2,
     .header1 = Order::Big,
     .zCentre = 3.0f,
     .rato2 = 1.5f,
     .linesKept = 3},
    // Cut inside the third of its six values: the line is short, not taken as far as it goes.
    {.name = "file2_inside_its_values",
     .shortFile = 2,
     .fullLines = 2,
     .dz = 1,
     .header1 = Order::Big,
     .zCentre = 1.0f,
     .rato2 = 8.0f,
     .linesKept = 1,
     .cutInLine = 5},
};

INSTANTIATE_TEST_SUITE_P(ShortInputs, Salvage, testing::ValuesIn(salvageCases),
                         [](const testing::TestParamInfo<SalvageCase>& info) { return std::string(info.param.name); });

// --- An output name that exists already ------------------------------------------------

TEST(ExistingOutput, AnyExistingNameIsRefusedAndLeftAlone) {
    struct Row {
        const char* name = "";
        void (*make)(const fs::path& dir) = nullptr;
        // What checkedRun cannot see for itself: a file it cannot read, a link's missing target.
        void (*leftAlone)(const fs::path& dir) = [](const fs::path&) {};
    };
    const Row rows[] = {
        {.name = "file",
         .make =
             [](const fs::path& d) {
                 fixture::writeFile(d / "out.img", Bytes{1, 2, 3});
             }},
        {.name = "empty", .make = [](const fs::path& d) { fixture::writeFile(d / "out.img", Bytes{}); }},
        {.name = "unreadable",
         .make =
             [](const fs::path& d) {
                 fixture::writeFile(d / "out.img", Bytes(5000, 9));
                 fs::permissions(d / "out.img", fs::perms::none);
             },
         .leftAlone =
             [](const fs::path& d) {
                 fs::permissions(d / "out.img", fs::perms::owner_read);
                 EXPECT_EQ(fixture::readFile(d / "out.img"), Bytes(5000, 9));
             }},
        {.name = "dangling link",
         .make = [](const fs::path& d) { fs::create_symlink("target.img", d / "out.img"); },
         .leftAlone = [](const fs::path& d) { EXPECT_FALSE(fs::exists(fs::symlink_status(d / "target.img"))); }},
        {.name = "link to a file",
         .make =
             [](const fs::path& d) {
                 fixture::writeFile(d / "target.img", Bytes{4, 5});
                 fs::create_symlink("target.img", d / "out.img");
             }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::Scratch scratch;
        RaxisFile f;
        f.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        f.writeTo(scratch / "a.img");
        f.writeTo(scratch / "b.img");
        row.make(scratch.dir());
        const fs::file_status before = fs::symlink_status(scratch / "out.img");
        const e2e::RunResult r =
            e2e::checkedRun(scratch.dir(), e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "out.img", "log"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(e2e::readText(scratch / "log"), messages::runLine("a.img", "b.img") + messages::outputExists);
        const fs::file_status after = fs::symlink_status(scratch / "out.img");
        EXPECT_EQ(after.type(), before.type());
        EXPECT_EQ(after.permissions(), before.permissions());
        if (fs::is_symlink(after)) {
            EXPECT_EQ(fs::read_symlink(scratch / "out.img"), "target.img");
        }
        row.leftAlone(scratch.dir());
    }
}

// --- Positions past 2^31 ---------------------------------------------------------------

// Header only, then grown sparse to its full length; pixels go in at chosen lines.
void writeSparse(const fs::path& path, RaxisFile f, const std::map<std::int32_t, std::vector<std::uint16_t>>& lines) {
    const std::int64_t record = f.effectiveRecordLength();
    const std::int64_t size = (static_cast<std::int64_t>(f.effectiveRecordCount()) + 1) * record;
    f.length = 2048;
    fixture::writeFile(path, f.build());
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [z, values] : lines) {
        Bytes b;
        for (std::size_t x = 0; x < values.size(); ++x) fixture::putU16(b, 2 * x, values[x], f.pixelOrder);
        const off_t at = static_cast<off_t>((z + 1) * record);
        ASSERT_EQ(::pwrite(fd, b.data(), b.size(), at), static_cast<ssize_t>(b.size()));
    }
    ::close(fd);
}

TEST(LargeFiles, PositionsPastTwoGigabytes) {
    // 4200 records of 514 KiB: the last lines of file 1, and file 2 from its first needed
    // line on, lie beyond 2^31 bytes. (A multiple of 65536 would read as the other byte order.)
    constexpr std::int32_t record = (1 << 19) + 2048, lines = 4200, dz = 4100;
    static_assert(static_cast<std::int64_t>(dz + 1) * record > (std::int64_t{1} << 31));
    RaxisFile f1;
    f1.xPixels = 4;
    f1.zPixels = lines;
    f1.recordLength = record;
    // Headers in the host's order: one in the other order is recognised only by a record
    // length below 65536, and this record length reads the same in both orders.
    f1.headerOrder = std::endian::native == std::endian::little ? Order::Little : Order::Big;
    f1.pixelOrder = Order::Big;
    RaxisFile f2 = f1;
    f2.pixelOrder = Order::Little;
    f2.rato = 8.0f;
    std::map<std::int32_t, std::vector<std::uint16_t>> lines1{{0, {1, 2, 3, 4}},
                                                              {4094, {5, 6, 7, 8}},
                                                              {4095, {9, 10, 11, 12}},
                                                              {4096, {13, 14, 15, 16}},
                                                              {lines - 1, {17, 18, 19, 0x7FFF}}};
    std::map<std::int32_t, std::vector<std::uint16_t>> lines2{
        {dz - 1, {999, 999, 999, 999}},  // the line before the first one needed
        {dz, {100, 200, 0x8001, 0xFFFF}},
        {lines - 1, {300, 400, 500, 600}}};

    e2e::Scratch big;  // outside the run's directory, so the run check does not read it whole
    e2e::Scratch scratch;
    writeSparse(big / "a.img", f1, lines1);
    writeSparse(big / "b.img", f2, lines2);
    const auto size1 = fs::file_size(big / "a.img"), size2 = fs::file_size(big / "b.img");
    const e2e::RunResult r =
        e2e::checkedRun(scratch.dir(), e2e::tarelArgs((big / "a.img").string(), "1", (big / "b.img").string(), "2", "0",
                                                      std::to_string(dz), "7", "out.img", "log"));
    ASSERT_EQ(r.status, 0) << e2e::readTextIfAny(scratch / "log");
    EXPECT_EQ(fs::file_size(big / "a.img"), size1);
    EXPECT_EQ(fs::file_size(big / "b.img"), size2);

    for (auto* m : {&lines1, &lines2})
        for (auto& [z, values] : *m) values.resize(4, 0);
    auto stored = [](const std::map<std::int32_t, std::vector<std::uint16_t>>& m, std::int32_t x, std::int32_t z) {
        const auto it = m.find(z);
        return it == m.end() ? std::uint16_t{0} : it->second[static_cast<std::size_t>(x)];
    };
    const Bytes got = fixture::readFile(scratch / "out.img");
    ASSERT_EQ(got.size(), static_cast<std::size_t>(lines + 1) * 2048);
    EXPECT_EQ(fixture::getU32(got, fixture::at::recordLength, f1.headerOrder), 2048u);
    EXPECT_EQ(fixture::getU32(got, fixture::at::recordCount, f1.headerOrder), static_cast<std::uint32_t>(lines));
    const oracle::Combination k{.c1 = 1, .c2 = 2, .pad = 7, .dx = 0, .dz = dz};
    std::int32_t wrong = 0;
    for (std::int32_t z = 0; z < lines; ++z) {
        for (std::int32_t x = 0; x < 1024; ++x) {
            std::uint16_t want = 0;
            if (x < 4) {
                const double d1 = static_cast<double>(decode(stored(lines1, x, z), 1.0f));
                std::optional<double> d2;
                if (z + dz < lines) d2 = static_cast<double>(decode(stored(lines2, x, z + dz), 8.0f));
                want = encode(oracle::combined(k, d1, d2), 1.0f);
            }
            const std::uint16_t have = fixture::getU16(
                got, static_cast<std::size_t>(z + 1) * 2048 + 2u * static_cast<std::size_t>(x), Order::Big);
            if (have != want && ++wrong <= 5)
                ADD_FAILURE() << "line " << z << " x " << x << ": " << have << " != " << want;
        }
    }
}

}  // namespace
