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
    // The key includes the colon and has to stand at the start of a line, so "rato" does not find
    // the "rato class" line and "memo" does not find "X-ray memo". The first match wins.
    const std::string key = name + ": ";
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
        // On a last line without a newline, substr has already taken the rest of the text.
        // Stopping here matters: npos + 1 wraps to 0 and the loop would start over for ever.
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
    // A line that does not parse is reported and left out, so the result may be shorter than the
    // output; callers assert its size before they index it.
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
    // NaN compares unequal to everything, so a caller's EXPECT_EQ on a missing number fails as
    // well instead of matching by chance.
    return v && v->is(json::Value::Type::Number) ? v->number : std::nan("");
}

const json::Value& memberOf(const json::Value& object, const std::string& key) {
    // The result is a reference into `object`, which must outlive it. `none` is static so that a
    // missing key also gives a reference that stays valid, and lookups can be nested as in
    // textOf(memberOf(...), key).
    static const json::Value none;
    const json::Value* v = object.find(key);
    EXPECT_TRUE(v && v->is(json::Value::Type::Object)) << key;
    return v ? *v : none;
}

std::string orderName(Order o) { return o == Order::Little ? "little-endian" : "big-endian"; }

// Twelve stored values covering unmarked, marked, saturated and the bare mark.
const std::vector<std::uint16_t> sample = {0, 5, 32767, 0x8005, 0xFFFF, 100, 7, 0x8000, 1, 2, 3, 4};
// The nine unmarked values, 32889 in all, do not depend on rato. 0x8000 is left out as it adds 0,
// which leaves 0x8005 and 0xFFFF for each row to supply.
constexpr double unmarkedSum = 0 + 5 + 32767 + 100 + 7 + 1 + 2 + 3 + 4;

TEST(RaxisInfo, ReportsOrdersFieldsAndDecodedStatistics) {
    struct Row {
        Order header, pixels;
        float rato;
        std::string ratoClass;
        // The magnitudes are 5 and 32767: at rato 8 they give 40 and 262136, at rato 3 they give
        // 15 and 98301, and at rato 1 both read as 0.
        double marked0x8005, saturated;  // decoded 0x8005 and 0xFFFF
    };
    // clang-format off
    const Row rows[] = {
        // header       pixels         rato  ratoClass                                                           marked0x8005  saturated
        {Order::Big,    Order::Big,    8.0f, "power of two (shift 3), largest value 262136",                     40,           262136},
        {Order::Big,    Order::Little, 8.0f, "power of two (shift 3), largest value 262136",                     40,           262136},
        {Order::Little, Order::Little, 8.0f, "power of two (shift 3), largest value 262136",                     40,           262136},
        {Order::Little, Order::Big,    8.0f, "power of two (shift 3), largest value 262136",                     40,           262136},
        {Order::Big,    Order::Big,    1.0f, "ratio one (marked values read as 0), largest value 32767",         0,            0},
        // 5 x 1.5 = 7.5 rounds up; 32767 x 1.5 = 49150.5 rounds up.
        {Order::Little, Order::Big,    1.5f, "general (marked values times rato, rounded), largest value 49151", 8,            49151},
        {Order::Big,    Order::Little, 3.0f, "general (marked values times rato, rounded), largest value 98301", 15,           98301},
    };
    // clang-format on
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
        // The layout of block 2 goes with the header's byte order alone; the rows with mixed
        // orders would show a mix-up with the pixels' order.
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
        // 32767 is the largest unmarked value of the sample. At rato 1 the saturated word reads as
        // 0, so the maximum comes from there and not from 0xFFFF.
        const double maximum = std::max(32767.0, row.saturated);
        char mean[32];
        // At rato 8 this is (32889 + 40 + 262136) / 12 = 24588.750, at rato 1.5 (32889 + 8 +
        // 49151) / 12 = 6837.333. Three decimals are formatted here because the report's text is
        // compared as it stands.
        std::snprintf(mean, sizeof mean, "%.3f", (unmarkedSum + row.marked0x8005 + row.saturated) / 12.0);
        EXPECT_EQ(field(r.out, "minimum"), "0");
        EXPECT_EQ(field(r.out, "maximum"), std::to_string(static_cast<long>(maximum)));
        EXPECT_EQ(field(r.out, "mean"), mean);
        // Both counts are taken from the stored words, so they are the same for each rato, even at
        // 1 where marked values decode to 0.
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
    // Each variant starts from a copy of `good`, so the changes do not add up and a file has one
    // fault only.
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
    // Every ordered comparison with NaN is false, so rejecting only what is below 1 or above 32768
    // would let it through; this file holds the program to refusing it.
    variant("nanrato.img", [](fixture::RaxisFile& f) { f.rato = std::numeric_limits<float>::quiet_NaN(); });
    // On Linux a folder can be opened for reading and fails only at the first read, yet the
    // message is to be the one for opening.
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
        // Constructing the reader and reading the pixels both sit in the try, since a bad header
        // and a cut image may be refused at different steps. Another type of exception is not
        // caught and fails the test.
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
    // For " a b\n" first is 1 and last is 3, giving the three characters "a b". A text of blanks
    // alone has no first, and substr(npos) would throw, so it is answered with an empty string.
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
    // The plain row is present in every build; the compressed ones join it only where
    // TAREL_COMPRESSION is defined, since they need tools/compress.hpp to be made.
    std::vector<Row> rows = {
        {"plain, cut inside the last record's padding", cutInPadding, messages::tooShort(1), "line 2 of 3"},
    };
#if defined(TAREL_COMPRESSION)
    using raxis::Compression;
    for (const auto& [compression, kind] : {std::pair{Compression::Gzip, "gzip"},
                                            {Compression::Bzip2, "bzip2"},
                                            {Compression::Xz, "xz"},
                                            {Compression::Zstd, "zstd"}}) {
        // The compression is whole here and only the image inside is cut, so the answer is the one
        // for a short file and not the one for a read error.
        rows.push_back({kind + std::string(", cut inside the last record's padding"),
                        tools::compressBytes(cutInPadding, compression), messages::tooShort(1), "line 2 of 3"});
        // Every cut that leaves all the data, up to the stream's checks, leaves them unchecked.
        const fixture::Bytes packed = tools::compressBytes(whole, compression);
        // trailerStart gives where the closing checks begin, so `checks` is how many bytes they
        // take and the largest cut removes them all but no data before them. With 8 such bytes,
        // cuts of 1 to 8 make eight rows.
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
        // Only the last byte tells this row from the one before, yet the message changes from the
        // rato to the read error: the stream's failure comes first.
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
        // Cuts the log after its second newline: the inner find gives the first newline, the outer
        // the second, and + 1 turns that index into a length. With fewer than two newlines the sum
        // wraps from npos to 0 and the text is empty, which fails the comparison.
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
    // Behind the signature come the chunk's length and its type, 4 bytes each, so width is at 16
    // and height at 20, both big-endian as PNG stores its numbers. A file of 24 bytes or fewer is
    // not read from and gives 0 x 0.
    return {fixture::getU32(png, 16, Order::Big), fixture::getU32(png, 20, Order::Big)};
}

TEST(RaxisInfo, PngPreviewKeepsSmallImagesAndReducesLargeOnes) {
    e2e::Scratch scratch;
    fixture::RaxisFile small;
    small.pixels = sample;
    small.writeTo(scratch / "small.img");
    {
        // Whether libpng was built in is known only from the program's answer. The trial writes
        // probe.png and not view.png, because a preview name already taken would be refused later.
        const e2e::RunResult probe = runInfo(scratch, "--png probe.png small.img");
        if (probe.err.find("not available") != std::string::npos) GTEST_SKIP() << "built without libpng";
    }
    fixture::RaxisFile large;
    large.xPixels = 5000;
    large.zPixels = 3;
    large.writeTo(scratch / "large.img");

    const struct {
        std::string image;
        // 5000 / 2048 rounded up is a reduction of 3, and 5000 / 3 = 1666.67 rounds up to 1667
        // columns; 3 lines become 1. The 4 x 3 image is within the limit and keeps its size.
        std::uint32_t width, height;
    } rows[] = {{"small.img", 4, 3}, {"large.img", 1667, 1}};  // 5000 / ceil(5000 / 2048)
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        const e2e::RunResult r = runInfo(scratch, "--png view.png " + row.image);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(field(r.out, "preview"), "(missing)");
        EXPECT_EQ(pngSize(fixture::readFile(scratch / "view.png")), std::make_pair(row.width, row.height));
        // Removed because the next run uses the same name and a preview must be a new file.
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
    // The loop below tries four kinds of taken name: another frame, an ordinary file, a link to a
    // file and a link to nothing. Writing through link.png would overwrite frame_002.img, and
    // through dangling.png would create nowhere.png.
    const fixture::Bytes keep = {'k', 'e', 'e', 'p'};
    fixture::writeFile(scratch / "taken.png", keep);
    fs::create_symlink("frame_002.img", scratch / "link.png");
    fs::create_symlink("nowhere.png", scratch / "dangling.png");
    for (const std::string name : {"frame_002.img", "taken.png", "link.png", "dangling.png"}) {
        SCOPED_TRACE("--png " + name);
        const e2e::RunResult r = runInfo(scratch, "--png " + name + " frame_001.img");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The text after the name is the system's wording for EEXIST, the error of creating a file
        // exclusively when the name is there. A dangling link gives it too, which a prior
        // existence check that follows links would not.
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
        // A fixed linear congruential sequence: unsigned arithmetic wraps modulo 2^32, so every
        // run gets the same 30000 values. The shift by 17 keeps the upper 15 bits, 0 to 32767, so
        // no value is marked.
        state = state * 1103515245u + 12345u;
        noisy.pixels.push_back(static_cast<std::uint16_t>(state >> 17));
    }
    noisy.writeTo(scratch / "noisy.img");
    // With files limited to 4096 bytes the write breaks off part way, after the file has been
    // created. That is the case in which a stump could stay behind.
    const e2e::RunResult r = e2e::runProgram(e2e::Program::RaxisInfo, scratch.dir(),
                                             e2e::words("--png big.png noisy.img"), e2e::Limits{.fileSize = 4096});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("raxis-info: noisy.img: cannot write preview big.png: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "big.png")));
    // Without the limit the same preview is written.
    ASSERT_EQ(runInfo(scratch, "--png big.png noisy.img").status, 0);
    // Larger than the limit, so the limit was what stopped the earlier run. That this run may use
    // big.png at all also shows the name was free again.
    EXPECT_GT(fs::file_size(scratch / "big.png"), 4096u);
}

// Every named field of block 1: where it lies, its label and JSON key, and a value that
// no neighbour shares, so that a field read from the wrong place, with the wrong length,
// kind or byte order shows.
struct TextField {
    std::size_t offset;
    std::string label, key;
    // Its length is the field's length, so it has no terminator of its own. The space group has a
    // zero byte and more text behind it, built with an explicit length because a literal would end
    // at the zero; a report that reads on past the zero would show the rest.
    std::string bytes;  // the whole field
    // Ends at the first zero byte, so the space group is shown as P43212; trailing blanks stay, as
    // in "TETRAGONAL  ".
    std::string shown;  // in the text report and, decoded, in JSON
};

struct NumberField {
    std::size_t offset;
    std::string label, key;  // the label with its unit
    bool isFloat;
    double value;       // an int32, or a float exactly
    std::string shown;  // in the text report
};

// Repeats the text and cuts the last copy: "collimator-" to 20 characters is
// "collimator-collimato". `text` must not be empty, or the loop would not end.
std::string repeated(const std::string& text, std::size_t length) {
    std::string out;
    while (out.size() < length) out += text;
    return out.substr(0, length);
}

// clang-format off
const std::vector<TextField> textFields = {
    // offset  label                         key                           bytes                              shown
    {0,        "instrument type",            "instrument_type",            "INSTRUMENT",                      "INSTRUMENT"},
    {10,       "version",                    "version",                    "VER 2.5.01",                      "VER 2.5.01"},
    {20,       "crystal name",               "crystal_name",               "hen egg lysozyme #07",            "hen egg lysozyme #07"},
    {40,       "crystal system",             "crystal_system",             "TETRAGONAL  ",                    "TETRAGONAL  "},
    {76,       "space group",                "space_group",                std::string("P43212\0junk.", 12),  "P43212"},
    {92,       "memo",                       "memo",                       repeated("memo text, ", 80),       repeated("memo text, ", 80)},
    {256,      "date",                       "date",                       std::string("2026-12-22\0\0", 12), "2026-12-22"},
    {268,      "operator",                   "operator",                   "beamline operator AB",            "beamline operator AB"},
    {288,      "X-ray target",               "xray_target",                "Cu K",                            "Cu K"},
    {296,      "monochromator",              "monochromator",              "graphite crystal 002",            "graphite crystal 002"},
    {320,      "collimator",                 "collimator",                 repeated("collimator-", 20),       repeated("collimator-", 20)},
    {340,      "filter",                     "filter",                     "Ni  ",                            "Ni  "},
    {356,      "focus",                      "focus",                      "focus focus ",                    "focus focus "},
    {368,      "X-ray memo",                 "xray_memo",                  repeated("x-ray memo; ", 80),      repeated("x-ray memo; ", 80)},
    {512,      "crystal mount spindle axis", "crystal_mount_spindle_axis", "SPIN",                            "SPIN"},
    {516,      "crystal mount beam axis",    "crystal_mount_beam_axis",    "BEAM",                            "BEAM"},
    {812,      "host type",                  "host_type",                  "hosthostho",                      "hosthostho"},
    {822,      "plate type",                 "plate_type",                 "plate 0001",                      "plate 0001"},
};
// clang-format on

// clang-format off
const std::vector<NumberField> numberFields = {
    // offset  label                                   key                                isFloat  value       shown
    {52,       "cell a (Å)",                           "cell_a_angstrom",                 true,    78.54f,     "78.54"},
    {56,       "cell b (Å)",                           "cell_b_angstrom",                 true,    79.1f,      "79.1"},
    {60,       "cell c (Å)",                           "cell_c_angstrom",                 true,    37.77f,     "37.77"},
    {64,       "cell α (°)",                           "cell_alpha_deg",                  true,    90.5f,      "90.5"},
    {68,       "cell β (°)",                           "cell_beta_deg",                   true,    91.25f,     "91.25"},
    {72,       "cell γ (°)",                           "cell_gamma_deg",                  true,    119.75f,    "119.75"},
    {88,       "mosaicity (°)",                        "mosaicity_deg",                   true,    0.35f,      "0.35"},
    {292,      "wavelength (Å)",                       "wavelength_angstrom",             true,    1.5418f,    "1.5418"},
    {316,      "monochromator 2θ (°)",                 "monochromator_two_theta_deg",     true,    26.6f,      "26.6"},
    {344,      "crystal-to-detector distance (mm)",    "crystal_to_detector_distance_mm", true,    150.5f,     "150.5"},
    {348,      "generator voltage (kV)",               "generator_voltage_kv",            true,    40.25f,     "40.25"},
    {352,      "generator current (mA)",               "generator_current_ma",            true,    100.0f,     "100"},
    {448,      "camera type code",                     "camera_type_code",                false,   1,          "1 (cylindrical)"},
    {452,      "oscillation type",                     "oscillation_type",                true,    3.0f,       "3"},
    {520,      "φ datum (°)",                          "phi_datum_deg",                   true,    -45.5f,     "-45.5"},
    {524,      "oscillation start (°)",                "oscillation_start_deg",           true,    12.5f,      "12.5"},
    {528,      "oscillation end (°)",                  "oscillation_end_deg",             true,    13.0f,      "13"},
    {532,      "frame number",                         "frame_number",                    false,   123456,     "123456"},
    {536,      "exposure time (min)",                  "exposure_time_min",               true,    2.25f,      "2.25"},
    {540,      "direct beam x (pixels)",               "direct_beam_x_pixels",            true,    1.625f,     "1.625"},
    {544,      "direct beam z (pixels)",               "direct_beam_z_pixels",            true,    2.375f,     "2.375"},
    {548,      "ω (°)",                                "omega_deg",                       true,    15.5f,      "15.5"},
    {552,      "χ (°)",                                "chi_deg",                         true,    54.75f,     "54.75"},
    {556,      "2θ (°)",                               "two_theta_deg",                   true,    -20.5f,     "-20.5"},
    {560,      "μ (°)",                                "mu_deg",                          true,    0.5f,       "0.5"},
    {768,      "xPixels",                              "x_pixels",                        false,   4,          "4"},
    {772,      "zPixels",                              "z_pixels",                        false,   3,          "3"},
    {776,      "xPixelSize (mm)",                      "x_pixel_size_mm",                 true,    0.125f,     "0.125"},
    {780,      "zPixelSize (mm)",                      "z_pixel_size_mm",                 true,    0.25f,      "0.25"},
    {784,      "recordLength (bytes)",                 "record_length_bytes",             false,   2048,       "2048"},
    {788,      "recordCount",                          "record_count",                    false,   3,          "3"},
    {792,      "starting line",                        "starting_line",                   false,   70000,      "70000"},
    {796,      "plate number",                         "plate_number",                    false,   2,          "2"},
    {800,      "rato",                                 "rato",                            true,    2.0f,       "2"},
    {804,      "fading time at the start of the read", "fading_time_start",               true,    7.5f,       "7.5"},
    {808,      "fading time at the end of the read",   "fading_time_end",                 true,    1.0e10f,    "1e+10"},
    {832,      "horizontal scan code",                 "horizontal_scan_code",            false,   -1,         "-1"},
    {836,      "vertical scan code",                   "vertical_scan_code",              false,   65537,      "65537"},
    {840,      "front/back scan code",                 "front_back_scan_code",            false,   1000000000, "1000000000"},
};
// clang-format on

// A 4 x 3 image whose block 1 holds every field of the tables, written byte by byte; the
// unnamed text areas are filled too, so that a field read past its end shows.
fixture::RaxisFile everyField(Order order) {
    fixture::RaxisFile f;
    f.headerOrder = order;
    f.pixelOrder = order;
    // The table has a rato entry as well, at offset 800, and its value 2 agrees with this one. A
    // caller wanting another rato must remove that word too, as the JSON test does.
    f.rato = 2.0f;
    f.pixels = sample;
    for (const NumberField& n : numberFields) {
        // The integer goes through int32 first: -1 becomes 0xFFFFFFFF that way, whereas converting
        // a negative double straight to an unsigned type is undefined.
        const std::uint32_t bits = n.isFloat ? fixture::floatBits(static_cast<float>(n.value))
                                             : static_cast<std::uint32_t>(static_cast<std::int32_t>(n.value));
        f.words.emplace_back(n.offset, bits);
    }
    for (const TextField& t : textFields)
        f.patches.emplace_back(t.offset, fixture::Bytes(t.bytes.begin(), t.bytes.end()));
    // Each area starts where a named field ends and stops where the next begins: memo ends at 92 +
    // 80 = 172, and 172 + 84 = 256 is the date. The last runs to 844 + 180 = 1024.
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
        // Ties the tables to the program: a field added to the report without a row here makes the
        // counts differ, as does one that is dropped.
        EXPECT_EQ(header.members.size(), textFields.size() + numberFields.size()) << "a field without a test";
        for (const TextField& t : textFields) EXPECT_EQ(textOf(header, t.key), t.shown) << t.key;
        for (const NumberField& n : numberFields) {
            const double got = numberOf(header, n.key);
            // The table's 78.54f widened to double is not 78.54, while the JSON text reads back as
            // just that. Narrowing both to float makes them equal again; integers are exact in a
            // double and need no such step.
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
    // One byte of each awkward kind: a quote, a backslash, a slash, a tab, the control bytes 1 and
    // 31, 127 and two bytes above it. 0xFF cannot occur in UTF-8, so the text cannot be passed on
    // as that.
    const std::string memo = "q\"b\\s/t\tc\x01\x1f\x7f\xc5\xff end";
    const std::string name = "a \"b\" \\ \xc3\xa9.img";
    fixture::RaxisFile f;
    f.memo = memo;
    f.pixels = sample;
    f.writeTo(scratch / name);
    const std::string quotedName = "'" + name + "'";

    const e2e::RunResult text = runInfo(scratch, quotedName);
    ASSERT_EQ(text.status, 0) << text.err;
    // The text report doubles backslashes and writes control bytes and bytes from 127 up as \x and
    // two upper-case digits; without the doubling a memo that really holds the characters \x09
    // would look like a tab. The quote needs no escape here.
    EXPECT_EQ(field(text.out, "memo"), "q\"b\\\\s/t\\x09c\\x01\\x1F\\x7F\\xC5\\xFF end");

    const e2e::RunResult asJson = runInfo(scratch, "--json " + quotedName);
    ASSERT_EQ(asJson.status, 0) << asJson.err;
    // JSON output is plain ASCII. The test works whether char is signed or not: a byte above 127
    // is either negative and so below 32, or not below 127.
    for (const char c : asJson.out)
        EXPECT_TRUE((c >= 32 && c < 127) || c == '\n') << "raw byte " << int(static_cast<unsigned char>(c));
    const std::vector<json::Value> objects = jsonLines(asJson.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(textOf(objects[0], "file"), name);
    EXPECT_EQ(textOf(memberOf(objects[0], "header"), "memo"), memo);

    // An independent reader decodes the same bytes (each character's code is the byte).
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for the second reading";
    fixture::writeFile(scratch / "report.json", fixture::Bytes(asJson.out.begin(), asJson.out.end()));
    // json.loads gives each escaped byte back as the character with that code, and latin-1 maps
    // codes 0 to 255 to the same bytes. Hex keeps the result printable, so `decoded` can be
    // compared as text.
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
            // Without the cast a negative char is widened with its sign: 0xC5 would print as
            // ffffffc5, cut to "ff" by the 3-byte buffer. Lower-case digits match Python's hex().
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
        // everyField writes rato 2 as a raw word at offset 800. It is removed so that the f.rato
        // set just above reaches the file.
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
    // Each report ends its last line, so the added newline makes the blank line, and none follows
    // the last report. Equality also shows that a report does not depend on the images before it.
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
            // strtod stops at the first character that is no part of a number, so "1
            // (cylindrical)" gives 1. Both sides come from decimal text and are compared as
            // doubles without narrowing, so the two reports must print a float as the same decimal
            // value.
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
        // The text rounds the mean to three decimals, so it may be off by half of 0.001: 82048 /
        // 12 at rato 1.5 is 6837.3333... and is shown as 6837.333.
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
        // A good image comes first and again between the bad ones, so an empty output shows that
        // nothing is printed until all images have been tried; a bad one does not stop the rest
        // from being read.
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
        // The leading newline ties each part to the start of a line, so that a mention inside a
        // sentence does not count.
        for (const std::string part :
             {"\nUsage: raxis-info [--json] IMAGE...\n", "\n  --json ", "\n  --png PREVIEW ", "\nExit status: "})
            EXPECT_NE(r.out.find(part), std::string::npos) << "no \"" << part << "\"";
    }
    const e2e::RunResult r = runInfo(scratch, "--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, version + "\n");
    // A default-constructed directory_iterator is the end, so equality means the folder is empty.
    // It is checked once, after all the runs, as they share one folder.
    EXPECT_TRUE(fs::directory_iterator(scratch.dir()) == fs::directory_iterator()) << "the directory gained a file";
}

}  // namespace
