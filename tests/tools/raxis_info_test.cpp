// raxis-info run as a program: what it reports for files of every byte order and rato
// class, every named header field at its place, the same facts as JSON for several images,
// the preview it writes (never over an existing file), its help and version, and one line
// and status 1 for whatever it cannot read, which tarel and tarel.read refuse alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "raxis/input_stream.hpp"
#include "run/frames.hpp"
#include "support/e2e_harness.hpp"
#include "support/json_reader.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"
#if defined(TAREL_COMPRESSION)
#include "tools/compress.hpp"
#endif

#ifndef TAREL_EXPECTED_VERSION
#error "TAREL_EXPECTED_VERSION must carry the project's version"
#endif

namespace {

namespace fs = std::filesystem;
using fixture::Order;

e2e::RunResult runInfo(const e2e::Scratch& scratch, const std::string& args) {
    return e2e::runProgram(e2e::Program::RaxisInfo, scratch.dir(), e2e::words(args));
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

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each line of the output as a JSON object.
std::vector<json::Value> jsonLines(const std::string& out) {
    std::vector<json::Value> objects;
    for (const std::string& line : linesOf(out)) {
        const std::optional<json::Value> v = json::parse(line);
        EXPECT_TRUE(v && v->is(json::Value::Type::Object)) << "not a JSON object: " << line;
        if (v) objects.push_back(*v);
    }
    EXPECT_TRUE(out.empty() || out.back() == '\n');
    return objects;
}

std::string textOf(const json::Value& object, const std::string& key) {
    const json::Value* v = object.find(key);
    EXPECT_TRUE(v && v->is(json::Value::Type::String)) << key;
    return v && v->is(json::Value::Type::String) ? v->text : "(missing)";
}

double numberOf(const json::Value& object, const std::string& key) {
    const json::Value* v = object.find(key);
    EXPECT_TRUE(v && v->is(json::Value::Type::Number)) << key;
    return v && v->is(json::Value::Type::Number) ? v->number : std::nan("");
}

const json::Value& memberOf(const json::Value& object, const std::string& key) {
    static const json::Value none;
    const json::Value* v = object.find(key);
    EXPECT_TRUE(v && v->is(json::Value::Type::Object)) << key;
    return v ? *v : none;
}

std::string orderName(Order o) { return o == Order::Little ? "little-endian" : "big-endian"; }

// Twelve stored values covering unmarked, marked, saturated and the bare mark.
const std::vector<std::uint16_t> sample = {0, 5, 32767, 0x8005, 0xFFFF, 100, 7, 0x8000, 1, 2, 3, 4};
constexpr double unmarkedSum = 0 + 5 + 32767 + 100 + 7 + 1 + 2 + 3 + 4;

TEST(RaxisInfo, ReportsOrdersFieldsAndDecodedStatistics) {
    struct Row {
        Order header, pixels;
        float rato;
        std::string ratoClass;
        double marked0x8005, saturated;  // decoded 0x8005 and 0xFFFF
    };
    const Row rows[] = {
        {.header = Order::Big,
         .pixels = Order::Big,
         .rato = 8.0f,
         .ratoClass = "power of two (shift 3), largest value 262136",
         .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Big,
         .pixels = Order::Little,
         .rato = 8.0f,
         .ratoClass = "power of two (shift 3), largest value 262136",
         .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Little,
         .pixels = Order::Little,
         .rato = 8.0f,
         .ratoClass = "power of two (shift 3), largest value 262136",
         .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Little,
         .pixels = Order::Big,
         .rato = 8.0f,
         .ratoClass = "power of two (shift 3), largest value 262136",
         .marked0x8005 = 40,
         .saturated = 262136},
        {.header = Order::Big,
         .pixels = Order::Big,
         .rato = 1.0f,
         .ratoClass = "ratio one (marked values read as 0), largest value 32767",
         .marked0x8005 = 0,
         .saturated = 0},
        // 5 x 1.5 = 7.5 rounds up; 32767 x 1.5 = 49150.5 rounds up.
        {.header = Order::Little,
         .pixels = Order::Big,
         .rato = 1.5f,
         .ratoClass = "general (marked values times rato, rounded), largest value 49151",
         .marked0x8005 = 8,
         .saturated = 49151},
        {.header = Order::Big,
         .pixels = Order::Little,
         .rato = 3.0f,
         .ratoClass = "general (marked values times rato, rounded), largest value 98301",
         .marked0x8005 = 15,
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
        const e2e::RunResult r = runInfo(scratch, "in.img");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(field(r.out, "header byte order"), orderName(row.header));
        EXPECT_EQ(field(r.out, "pixel byte order"), orderName(row.pixels));
        EXPECT_EQ(field(r.out, "block 2 layout"),
                  row.header == Order::Little ? "old MS-DOS (ExtBlockDos)" : "standard (ExtBlockStd)");
        EXPECT_EQ(field(r.out, "xPixels"), "4");
        EXPECT_EQ(field(r.out, "zPixels"), "3");
        EXPECT_EQ(field(r.out, "recordLength (bytes)"), "2048");
        EXPECT_EQ(field(r.out, "xPixelSize (mm)"), "0.125");
        EXPECT_EQ(field(r.out, "direct beam x (pixels)"), "2.5");
        EXPECT_EQ(field(r.out, "direct beam z (pixels)"), "0.75");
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
    const e2e::RunResult r = runInfo(scratch, "in.img");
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
        std::string args;
        std::string says;  // part of the message
    } rows[] = {
        {"missing.img", "cannot open"},
        {"short.img", "too short for a header"},
        {"headeronly.img", "line 0 of 3 is missing"},
        {"lastline.img", "line 2 of 3 is missing"},
        {"nolines.img", "image size out of bounds"},
        {"wide.img", "image size out of bounds"},
        {"lowrato.img", "outside 1 to 32768"},
        {"nanrato.img", "outside 1 to 32768"},
        {"folder.img", "cannot open: Is a directory"},
        {"", "usage"},
        {"--png view.png good.img good.img", "--png takes one image"},
        {"--frobnicate good.img", "unknown option"},
        {"good.img --png", "needs a file name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("raxis-info " + row.args);
        const e2e::RunResult r = runInfo(scratch, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("raxis-info: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
}

// What tarel.read's reader says of a file: the message of its refusal, "" when it reads whole.
std::string frameReaderSays(const fs::path& path) {
    try {
        tarel::FrameReader reader(path.string());
        std::vector<std::uint16_t> stored(reader.header().pixels());
        reader.readPixels(stored.data(), nullptr);
        return "";
    } catch (const tarel::FrameFailure& failure) {
        return failure.message;
    }
}

// A message as a frame failure carries it: without the blanks and the newline around it.
std::string bare(const std::string& message) {
    const std::size_t first = message.find_first_not_of(" \n");
    const std::size_t last = message.find_last_not_of(" \n");
    return first == std::string::npos ? std::string() : message.substr(first, last - first + 1);
}

// Inputs that are not whole: tarel refuses each as its file 1, tarel.read with the same
// message, and raxis-info with a line of its own.
TEST(RaxisInfo, RefusesWhatTarelAndTarelReadRefuse) {
    fixture::RaxisFile good;
    good.pixels = sample;
    const fixture::Bytes whole = good.build();
    // Line 2 is whole, but 100 bytes of its record's padding are all there is of the rest.
    fixture::RaxisFile padded = good;
    padded.length = 3 * 2048 + 8 + 100;
    const fixture::Bytes cutInPadding = padded.build();
    fixture::RaxisFile lowRato = good;
    lowRato.rato = 0.5f;
    const fixture::Bytes badHeader = lowRato.build();

    struct Row {
        std::string what;
        fixture::Bytes bytes;
        std::string message;  // tarel's second line in the errorLog
        std::string says;     // part of raxis-info's line
    };
    std::vector<Row> rows = {
        {"plain, cut inside the last record's padding", cutInPadding, messages::tooShort(1), "line 2 of 3"},
    };
#if defined(TAREL_COMPRESSION)
    using raxis::Compression;
    for (const auto& [compression, kind] : {std::pair{Compression::Gzip, "gzip"},
                                            {Compression::Bzip2, "bzip2"},
                                            {Compression::Xz, "xz"},
                                            {Compression::Zstd, "zstd"}}) {
        rows.push_back({kind + std::string(", cut inside the last record's padding"),
                        tools::compressBytes(cutInPadding, compression), messages::tooShort(1), "line 2 of 3"});
        // Every cut that leaves all the data, up to the stream's checks, leaves them unchecked.
        const fixture::Bytes packed = tools::compressBytes(whole, compression);
        const std::size_t checks = packed.size() - tools::trailerStart(packed, compression);
        for (std::size_t cut = 1; cut <= checks; ++cut)
            rows.push_back({std::string(kind) + ", cut by " + std::to_string(cut) + " of its " +
                                std::to_string(checks) + " bytes of checks",
                            fixture::Bytes(packed.begin(), packed.end() - static_cast<std::ptrdiff_t>(cut)),
                            messages::readError(1), "cut short"});
        // A header refused for what it says is first checked whole: it may be wrong bytes.
        const fixture::Bytes packedBad = tools::compressBytes(badHeader, compression);
        rows.push_back(
            {std::string(kind) + ", rato 0.5, whole", packedBad, messages::ratoError(1), "outside 1 to 32768"});
        rows.push_back({std::string(kind) + ", rato 0.5, cut by its last byte",
                        fixture::Bytes(packedBad.begin(), packedBad.end() - 1), messages::readError(1), "cut short"});
    }
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scratch scratch;
        fixture::writeFile(scratch / "bad.img", row.bytes);
        fixture::writeFile(scratch / "good.img", whole);
        const e2e::RunResult run = e2e::checkedRun(
            scratch.dir(), e2e::tarelArgs("bad.img", "1", "good.img", "1", "0", "0", "0", "out.img", "log"));
        EXPECT_EQ(run.status, 1);
        const std::string log = e2e::readTextIfAny(scratch / "log");
        EXPECT_EQ(log.substr(0, log.find('\n', log.find('\n') + 1) + 1),
                  messages::runLine("bad.img", "good.img") + row.message);

        EXPECT_EQ(frameReaderSays(scratch / "bad.img"), bare(row.message));

        const e2e::RunResult info = runInfo(scratch, "bad.img");
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.out, "");
        EXPECT_EQ(info.err.rfind("raxis-info: bad.img: ", 0), 0u) << info.err;
        EXPECT_EQ(info.err.find('\n'), info.err.size() - 1) << info.err;
        EXPECT_NE(info.err.find(row.says), std::string::npos) << info.err;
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
        const e2e::RunResult probe = runInfo(scratch, "--png probe.png small.img");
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
        const e2e::RunResult r = runInfo(scratch, "--png view.png " + row.image);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(field(r.out, "preview"), "(missing)");
        EXPECT_EQ(pngSize(fixture::readFile(scratch / "view.png")), std::make_pair(row.width, row.height));
        fs::remove(scratch / "view.png");
    }

    // The JSON report names the preview and its size.
    const e2e::RunResult asJson = runInfo(scratch, "--json --png view.png large.img");
    ASSERT_EQ(asJson.status, 0) << asJson.err;
    const std::vector<json::Value> objects = jsonLines(asJson.out);
    ASSERT_EQ(objects.size(), 1u);
    const json::Value& preview = memberOf(objects[0], "preview");
    EXPECT_EQ(textOf(preview, "file"), "view.png");
    EXPECT_EQ(numberOf(preview, "width"), 1667);
    EXPECT_EQ(numberOf(preview, "height"), 1);
    EXPECT_EQ(numberOf(preview, "reduction"), 3);
    EXPECT_EQ(pngSize(fixture::readFile(scratch / "view.png")), std::make_pair(1667u, 1u));

    const e2e::RunResult r = runInfo(scratch, "--png no/such/dir/view.png small.img");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot write preview"), std::string::npos) << r.err;
}

TEST(RaxisInfo, PngIsAlwaysANewFileAndNoneIsLeftWhenItCannotBeWritten) {
    e2e::Scratch scratch;
    fixture::RaxisFile small;
    small.pixels = sample;
    small.writeTo(scratch / "frame_001.img");
    {
        const e2e::RunResult probe = runInfo(scratch, "--png probe.png frame_001.img");
        if (probe.err.find("not available") != std::string::npos) GTEST_SKIP() << "built without libpng";
    }
    fixture::RaxisFile other = small;
    other.memo = "frame 2";
    const fixture::Bytes frame2 = other.build();
    fixture::writeFile(scratch / "frame_002.img", frame2);
    const fixture::Bytes keep = {'k', 'e', 'e', 'p'};
    fixture::writeFile(scratch / "taken.png", keep);
    fs::create_symlink("frame_002.img", scratch / "link.png");
    fs::create_symlink("nowhere.png", scratch / "dangling.png");
    for (const std::string name : {"frame_002.img", "taken.png", "link.png", "dangling.png"}) {
        SCOPED_TRACE("--png " + name);
        const e2e::RunResult r = runInfo(scratch, "--png " + name + " frame_001.img");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("raxis-info: frame_001.img: cannot write preview " + name + ": File exists", 0), 0u)
            << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_EQ(fixture::readFile(scratch / "frame_002.img"), frame2);
    EXPECT_EQ(fixture::readFile(scratch / "taken.png"), keep);
    EXPECT_TRUE(fs::is_symlink(scratch / "link.png"));
    EXPECT_TRUE(fs::is_symlink(scratch / "dangling.png"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "nowhere.png")));

    // Noise, whose preview takes far more than the file size limit allows.
    fixture::RaxisFile noisy;
    noisy.xPixels = 600;
    noisy.zPixels = 50;
    std::uint32_t state = 7;
    for (std::int32_t i = 0; i < noisy.xPixels * noisy.zPixels; ++i) {
        state = state * 1103515245u + 12345u;
        noisy.pixels.push_back(static_cast<std::uint16_t>(state >> 17));
    }
    noisy.writeTo(scratch / "noisy.img");
    const e2e::RunResult r = e2e::runProgram(e2e::Program::RaxisInfo, scratch.dir(),
                                             e2e::words("--png big.png noisy.img"), e2e::Limits{.fileSize = 4096});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("raxis-info: noisy.img: cannot write preview big.png: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "big.png")));
    // Without the limit the same preview is written.
    ASSERT_EQ(runInfo(scratch, "--png big.png noisy.img").status, 0);
    EXPECT_GT(fs::file_size(scratch / "big.png"), 4096u);
}

// Every named field of block 1: where it lies, its label and JSON key, and a value that
// no neighbour shares, so that a field read from the wrong place, with the wrong length,
// kind or byte order shows.
struct TextField {
    std::size_t offset;
    std::string label, key;
    std::string bytes;  // the whole field
    std::string shown;  // in the text report and, decoded, in JSON
};

struct NumberField {
    std::size_t offset;
    std::string label, key;  // the label with its unit
    bool isFloat;
    double value;       // an int32, or a float exactly
    std::string shown;  // in the text report
};

std::string repeated(const std::string& text, std::size_t length) {
    std::string out;
    while (out.size() < length) out += text;
    return out.substr(0, length);
}

const std::vector<TextField> textFields = {
    {.offset = 0, .label = "instrument type", .key = "instrument_type", .bytes = "INSTRUMENT", .shown = "INSTRUMENT"},
    {.offset = 10, .label = "version", .key = "version", .bytes = "VER 2.5.01", .shown = "VER 2.5.01"},
    {.offset = 20,
     .label = "crystal name",
     .key = "crystal_name",
     .bytes = "hen egg lysozyme #07",
     .shown = "hen egg lysozyme #07"},
    {.offset = 40,
     .label = "crystal system",
     .key = "crystal_system",
     .bytes = "TETRAGONAL  ",
     .shown = "TETRAGONAL  "},
    {.offset = 76,
     .label = "space group",
     .key = "space_group",
     .bytes = std::string("P43212\0junk.", 12),
     .shown = "P43212"},
    {.offset = 92,
     .label = "memo",
     .key = "memo",
     .bytes = repeated("memo text, ", 80),
     .shown = repeated("memo text, ", 80)},
    {.offset = 256, .label = "date", .key = "date", .bytes = std::string("2026-12-22\0\0", 12), .shown = "2026-12-22"},
    {.offset = 268,
     .label = "operator",
     .key = "operator",
     .bytes = "beamline operator AB",
     .shown = "beamline operator AB"},
    {.offset = 288, .label = "X-ray target", .key = "xray_target", .bytes = "Cu K", .shown = "Cu K"},
    {.offset = 296,
     .label = "monochromator",
     .key = "monochromator",
     .bytes = "graphite crystal 002",
     .shown = "graphite crystal 002"},
    {.offset = 320,
     .label = "collimator",
     .key = "collimator",
     .bytes = repeated("collimator-", 20),
     .shown = repeated("collimator-", 20)},
    {.offset = 340, .label = "filter", .key = "filter", .bytes = "Ni  ", .shown = "Ni  "},
    {.offset = 356, .label = "focus", .key = "focus", .bytes = "focus focus ", .shown = "focus focus "},
    {.offset = 368,
     .label = "X-ray memo",
     .key = "xray_memo",
     .bytes = repeated("x-ray memo; ", 80),
     .shown = repeated("x-ray memo; ", 80)},
    {.offset = 512,
     .label = "crystal mount spindle axis",
     .key = "crystal_mount_spindle_axis",
     .bytes = "SPIN",
     .shown = "SPIN"},
    {.offset = 516,
     .label = "crystal mount beam axis",
     .key = "crystal_mount_beam_axis",
     .bytes = "BEAM",
     .shown = "BEAM"},
    {.offset = 812, .label = "host type", .key = "host_type", .bytes = "hosthostho", .shown = "hosthostho"},
    {.offset = 822, .label = "plate type", .key = "plate_type", .bytes = "plate 0001", .shown = "plate 0001"},
};

const std::vector<NumberField> numberFields = {
    {.offset = 52, .label = "cell a (Å)", .key = "cell_a_angstrom", .isFloat = true, .value = 78.54f, .shown = "78.54"},
    {.offset = 56, .label = "cell b (Å)", .key = "cell_b_angstrom", .isFloat = true, .value = 79.1f, .shown = "79.1"},
    {.offset = 60, .label = "cell c (Å)", .key = "cell_c_angstrom", .isFloat = true, .value = 37.77f, .shown = "37.77"},
    {.offset = 64, .label = "cell α (°)", .key = "cell_alpha_deg", .isFloat = true, .value = 90.5f, .shown = "90.5"},
    {.offset = 68, .label = "cell β (°)", .key = "cell_beta_deg", .isFloat = true, .value = 91.25f, .shown = "91.25"},
    {.offset = 72,
     .label = "cell γ (°)",
     .key = "cell_gamma_deg",
     .isFloat = true,
     .value = 119.75f,
     .shown = "119.75"},
    {.offset = 88, .label = "mosaicity (°)", .key = "mosaicity_deg", .isFloat = true, .value = 0.35f, .shown = "0.35"},
    {.offset = 292,
     .label = "wavelength (Å)",
     .key = "wavelength_angstrom",
     .isFloat = true,
     .value = 1.5418f,
     .shown = "1.5418"},
    {.offset = 316,
     .label = "monochromator 2θ (°)",
     .key = "monochromator_two_theta_deg",
     .isFloat = true,
     .value = 26.6f,
     .shown = "26.6"},
    {.offset = 344,
     .label = "crystal-to-detector distance (mm)",
     .key = "crystal_to_detector_distance_mm",
     .isFloat = true,
     .value = 150.5f,
     .shown = "150.5"},
    {.offset = 348,
     .label = "generator voltage (kV)",
     .key = "generator_voltage_kv",
     .isFloat = true,
     .value = 40.25f,
     .shown = "40.25"},
    {.offset = 352,
     .label = "generator current (mA)",
     .key = "generator_current_ma",
     .isFloat = true,
     .value = 100.0f,
     .shown = "100"},
    {.offset = 448,
     .label = "camera type code",
     .key = "camera_type_code",
     .isFloat = false,
     .value = 1,
     .shown = "1 (cylindrical)"},
    {.offset = 452,
     .label = "oscillation type",
     .key = "oscillation_type",
     .isFloat = true,
     .value = 3.0f,
     .shown = "3"},
    {.offset = 520, .label = "φ datum (°)", .key = "phi_datum_deg", .isFloat = true, .value = -45.5f, .shown = "-45.5"},
    {.offset = 524,
     .label = "oscillation start (°)",
     .key = "oscillation_start_deg",
     .isFloat = true,
     .value = 12.5f,
     .shown = "12.5"},
    {.offset = 528,
     .label = "oscillation end (°)",
     .key = "oscillation_end_deg",
     .isFloat = true,
     .value = 13.0f,
     .shown = "13"},
    {.offset = 532,
     .label = "frame number",
     .key = "frame_number",
     .isFloat = false,
     .value = 123456,
     .shown = "123456"},
    {.offset = 536,
     .label = "exposure time (min)",
     .key = "exposure_time_min",
     .isFloat = true,
     .value = 2.25f,
     .shown = "2.25"},
    {.offset = 540,
     .label = "direct beam x (pixels)",
     .key = "direct_beam_x_pixels",
     .isFloat = true,
     .value = 1.625f,
     .shown = "1.625"},
    {.offset = 544,
     .label = "direct beam z (pixels)",
     .key = "direct_beam_z_pixels",
     .isFloat = true,
     .value = 2.375f,
     .shown = "2.375"},
    {.offset = 548, .label = "ω (°)", .key = "omega_deg", .isFloat = true, .value = 15.5f, .shown = "15.5"},
    {.offset = 552, .label = "χ (°)", .key = "chi_deg", .isFloat = true, .value = 54.75f, .shown = "54.75"},
    {.offset = 556, .label = "2θ (°)", .key = "two_theta_deg", .isFloat = true, .value = -20.5f, .shown = "-20.5"},
    {.offset = 560, .label = "μ (°)", .key = "mu_deg", .isFloat = true, .value = 0.5f, .shown = "0.5"},
    {.offset = 768, .label = "xPixels", .key = "x_pixels", .isFloat = false, .value = 4, .shown = "4"},
    {.offset = 772, .label = "zPixels", .key = "z_pixels", .isFloat = false, .value = 3, .shown = "3"},
    {.offset = 776,
     .label = "xPixelSize (mm)",
     .key = "x_pixel_size_mm",
     .isFloat = true,
     .value = 0.125f,
     .shown = "0.125"},
    {.offset = 780,
     .label = "zPixelSize (mm)",
     .key = "z_pixel_size_mm",
     .isFloat = true,
     .value = 0.25f,
     .shown = "0.25"},
    {.offset = 784,
     .label = "recordLength (bytes)",
     .key = "record_length_bytes",
     .isFloat = false,
     .value = 2048,
     .shown = "2048"},
    {.offset = 788, .label = "recordCount", .key = "record_count", .isFloat = false, .value = 3, .shown = "3"},
    {.offset = 792,
     .label = "starting line",
     .key = "starting_line",
     .isFloat = false,
     .value = 70000,
     .shown = "70000"},
    {.offset = 796, .label = "plate number", .key = "plate_number", .isFloat = false, .value = 2, .shown = "2"},
    {.offset = 800, .label = "rato", .key = "rato", .isFloat = true, .value = 2.0f, .shown = "2"},
    {.offset = 804,
     .label = "fading time at the start of the read",
     .key = "fading_time_start",
     .isFloat = true,
     .value = 7.5f,
     .shown = "7.5"},
    {.offset = 808,
     .label = "fading time at the end of the read",
     .key = "fading_time_end",
     .isFloat = true,
     .value = 1.0e10f,
     .shown = "1e+10"},
    {.offset = 832,
     .label = "horizontal scan code",
     .key = "horizontal_scan_code",
     .isFloat = false,
     .value = -1,
     .shown = "-1"},
    {.offset = 836,
     .label = "vertical scan code",
     .key = "vertical_scan_code",
     .isFloat = false,
     .value = 65537,
     .shown = "65537"},
    {.offset = 840,
     .label = "front/back scan code",
     .key = "front_back_scan_code",
     .isFloat = false,
     .value = 1000000000,
     .shown = "1000000000"},
};

// A 4 x 3 image whose block 1 holds every field of the tables, written byte by byte; the
// unnamed text areas are filled too, so that a field read past its end shows.
fixture::RaxisFile everyField(Order order) {
    fixture::RaxisFile f;
    f.headerOrder = order;
    f.pixelOrder = order;
    f.rato = 2.0f;
    f.pixels = sample;
    for (const NumberField& n : numberFields) {
        const std::uint32_t bits = n.isFloat ? fixture::floatBits(static_cast<float>(n.value))
                                             : static_cast<std::uint32_t>(static_cast<std::int32_t>(n.value));
        f.words.emplace_back(n.offset, bits);
    }
    for (const TextField& t : textFields)
        f.patches.emplace_back(t.offset, fixture::Bytes(t.bytes.begin(), t.bytes.end()));
    for (const auto& [offset, length] : {std::pair{172, 84}, {456, 56}, {564, 204}, {844, 180}})
        f.patches.emplace_back(offset, fixture::Bytes(static_cast<std::size_t>(length), '#'));
    return f;
}

TEST(RaxisInfo, NamesEveryHeaderFieldAtItsPlaceInBothByteOrders) {
    for (const Order order : {Order::Big, Order::Little}) {
        SCOPED_TRACE("header " + orderName(order));
        e2e::Scratch scratch;
        everyField(order).writeTo(scratch / "in.img");
        const e2e::RunResult text = runInfo(scratch, "in.img");
        ASSERT_EQ(text.status, 0) << text.err;
        for (const TextField& t : textFields) EXPECT_EQ(field(text.out, t.label), t.shown) << t.label;
        for (const NumberField& n : numberFields) EXPECT_EQ(field(text.out, n.label), n.shown) << n.label;

        const e2e::RunResult asJson = runInfo(scratch, "--json in.img");
        ASSERT_EQ(asJson.status, 0) << asJson.err;
        const std::vector<json::Value> objects = jsonLines(asJson.out);
        ASSERT_EQ(objects.size(), 1u);
        const json::Value& header = memberOf(objects[0], "header");
        EXPECT_EQ(header.members.size(), textFields.size() + numberFields.size()) << "a field without a test";
        for (const TextField& t : textFields) EXPECT_EQ(textOf(header, t.key), t.shown) << t.key;
        for (const NumberField& n : numberFields) {
            const double got = numberOf(header, n.key);
            if (n.isFloat)
                EXPECT_EQ(static_cast<float>(got), static_cast<float>(n.value)) << n.key;
            else
                EXPECT_EQ(got, n.value) << n.key;
        }
    }
}

// Quotes, backslashes, control bytes and bytes above 127, in a header text and a file name.
TEST(RaxisInfo, TextsAreEscapedInBothReports) {
    e2e::Scratch scratch;
    const std::string memo = "q\"b\\s/t\tc\x01\x1f\x7f\xc5\xff end";
    const std::string name = "a \"b\" \\ \xc3\xa9.img";
    fixture::RaxisFile f;
    f.memo = memo;
    f.pixels = sample;
    f.writeTo(scratch / name);
    const std::string quotedName = "'" + name + "'";

    const e2e::RunResult text = runInfo(scratch, quotedName);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(field(text.out, "memo"), "q\"b\\\\s/t\\x09c\\x01\\x1F\\x7F\\xC5\\xFF end");

    const e2e::RunResult asJson = runInfo(scratch, "--json " + quotedName);
    ASSERT_EQ(asJson.status, 0) << asJson.err;
    for (const char c : asJson.out)
        EXPECT_TRUE((c >= 32 && c < 127) || c == '\n') << "raw byte " << int(static_cast<unsigned char>(c));
    const std::vector<json::Value> objects = jsonLines(asJson.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(textOf(objects[0], "file"), name);
    EXPECT_EQ(textOf(memberOf(objects[0], "header"), "memo"), memo);

    // An independent reader decodes the same bytes (each character's code is the byte).
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for the second reading";
    fixture::writeFile(scratch / "report.json", fixture::Bytes(asJson.out.begin(), asJson.out.end()));
    const std::string check =
        "import json,sys\n"
        "o = json.loads(open('report.json', encoding='ascii').read())\n"
        "sys.stdout.write(o['file'].encode('latin-1').hex() + ' ' + o['header']['memo'].encode('latin-1').hex())\n";
    fixture::writeFile(scratch / "check.py", fixture::Bytes(check.begin(), check.end()));
    const std::string command = "cd '" + scratch.dir().string() + "' && /usr/bin/python3 check.py > decoded";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto hex = [](const std::string& bytes) {
        std::string out;
        char two[3];
        for (const char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
            out += two;
        }
        return out;
    };
    EXPECT_EQ(e2e::readText(scratch / "decoded"), hex(name) + " " + hex(memo));
}

TEST(RaxisInfo, JsonCarriesTheSameFactsForSeveralImagesOnePerLine) {
    struct Image {
        std::string name;
        Order header, pixels;
        float rato;
    };
    const std::vector<Image> images = {
        {.name = "big.img", .header = Order::Big, .pixels = Order::Big, .rato = 8.0f},
        {.name = "little.img", .header = Order::Little, .pixels = Order::Little, .rato = 1.0f},
        {.name = "mixed.img", .header = Order::Big, .pixels = Order::Little, .rato = 1.5f},
    };
    e2e::Scratch scratch;
    std::string names;
    std::vector<std::string> texts;
    for (const Image& image : images) {
        fixture::RaxisFile f = everyField(image.header);
        f.pixelOrder = image.pixels;
        f.rato = image.rato;
        f.words.erase(std::remove_if(f.words.begin(), f.words.end(), [](const auto& w) { return w.first == 800; }),
                      f.words.end());
        f.writeTo(scratch / image.name);
        names += " " + image.name;
        const e2e::RunResult one = runInfo(scratch, image.name);
        ASSERT_EQ(one.status, 0) << one.err;
        texts.push_back(one.out);
    }

    // Several images in text: the single reports in order, a blank line between.
    const e2e::RunResult text = runInfo(scratch, names);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, texts[0] + "\n" + texts[1] + "\n" + texts[2]);

    const e2e::RunResult asJson = runInfo(scratch, "--json" + names);
    ASSERT_EQ(asJson.status, 0) << asJson.err;
    EXPECT_EQ(asJson.err, "");
    const std::vector<json::Value> objects = jsonLines(asJson.out);
    ASSERT_EQ(objects.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(images[i].name);
        const json::Value& o = objects[i];
        const std::string& t = texts[i];
        EXPECT_EQ(textOf(o, "file"), images[i].name);
        EXPECT_EQ(textOf(o, "header_byte_order"), field(t, "header byte order"));
        EXPECT_EQ(textOf(o, "pixel_byte_order"), field(t, "pixel byte order"));
        EXPECT_EQ(textOf(o, "block2_layout"), images[i].header == Order::Little ? "old MS-DOS" : "standard");
        const json::Value& header = memberOf(o, "header");
        for (const TextField& f : textFields) EXPECT_EQ(textOf(header, f.key), field(t, f.label)) << f.key;
        for (const NumberField& f : numberFields) {
            const std::string shown = field(t, f.label);
            EXPECT_EQ(numberOf(header, f.key), std::strtod(shown.c_str(), nullptr)) << f.key << " shown as " << shown;
        }
        const json::Value& size = memberOf(o, "image");
        EXPECT_EQ(numberOf(size, "width"), 4);
        EXPECT_EQ(numberOf(size, "height"), 3);
        const json::Value& rato = memberOf(o, "rato_class");
        const std::string ratoText = field(t, "rato class");
        EXPECT_EQ(ratoText.rfind(textOf(rato, "name"), 0), 0u) << ratoText;
        EXPECT_NE(ratoText.find("largest value " + std::to_string(static_cast<long>(numberOf(rato, "largest_value")))),
                  std::string::npos)
            << ratoText;
        if (images[i].rato == 8.0f) {
            EXPECT_EQ(numberOf(rato, "shift"), 3);
        }
        const json::Value& statistics = memberOf(o, "statistics");
        for (const std::string key : {"minimum", "maximum", "marked", "saturated"})
            EXPECT_EQ(numberOf(statistics, key), std::strtod(field(t, key).c_str(), nullptr)) << key;
        EXPECT_NEAR(numberOf(statistics, "mean"), std::strtod(field(t, "mean").c_str(), nullptr), 0.0005);
    }
}

TEST(RaxisInfo, SeveralImagesWithUnreadableOnesPrintOnlyTheirLines) {
    e2e::Scratch scratch;
    fixture::RaxisFile good;
    good.pixels = sample;
    good.writeTo(scratch / "good.img");
    fixture::RaxisFile cut = good;
    cut.length = 1500;
    cut.writeTo(scratch / "short.img");
    for (const std::string mode : {"", "--json "}) {
        SCOPED_TRACE(mode);
        const e2e::RunResult r = runInfo(scratch, mode + "good.img missing.img good.img short.img");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> said = linesOf(r.err);
        ASSERT_EQ(said.size(), 2u) << r.err;
        EXPECT_EQ(said[0].rfind("raxis-info: missing.img: cannot open", 0), 0u) << said[0];
        EXPECT_EQ(said[1].rfind("raxis-info: short.img: too short for a header", 0), 0u) << said[1];
    }
}

TEST(RaxisInfo, HelpAndVersionAreAnsweredAndTouchNothing) {
    e2e::Scratch scratch;
    const std::string version = std::string("raxis-info ") + TAREL_EXPECTED_VERSION;
    for (const std::string args : {"--help", "-h", "--json --help missing.img"}) {
        SCOPED_TRACE(args);
        const e2e::RunResult r = runInfo(scratch, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(version + ":", 0), 0u) << r.out;
        for (const std::string part :
             {"\nUsage: raxis-info [--json] IMAGE...\n", "\n  --json ", "\n  --png PREVIEW ", "\nExit status: "})
            EXPECT_NE(r.out.find(part), std::string::npos) << "no \"" << part << "\"";
    }
    const e2e::RunResult r = runInfo(scratch, "--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, version + "\n");
    EXPECT_TRUE(fs::directory_iterator(scratch.dir()) == fs::directory_iterator()) << "the directory gained a file";
}

}  // namespace
