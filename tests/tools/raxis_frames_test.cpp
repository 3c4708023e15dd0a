// raxis-frames run as a program: the header fields readers look for, in either header byte
// order; never an existing file or one name twice; help and version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "raxis/input_stream.hpp"
#include "support/e2e_harness.hpp"
#include "testkit/raxis_fixture.hpp"

#ifndef TAREL_EXPECTED_VERSION
#error "TAREL_EXPECTED_VERSION must carry the project's version"
#endif

namespace {

namespace fs = std::filesystem;
using fixture::Order;

e2e::RunResult runFrames(const fs::path& dir, const std::string& args) {
    return e2e::runProgram(e2e::Program::RaxisFrames, dir, e2e::words(args));
}

// Every entry under `dir` (links not followed) with its contents, to see what a run changed.
std::map<std::string, std::string> listing(const fs::path& dir) {
    // Keyed by the path relative to `dir`, so two listings compare with == whatever order the
    // iterator visits the entries in. A folder has an entry too, which makes a stray empty folder
    // visible.
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        // The link test has to come first: is_regular_file follows links, so a link to a file
        // would be listed with its target's contents and a dangling one would end up as
        // "(folder)".
        if (e.is_symlink())
            entries[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            entries[name] = e2e::readText(e.path());
        else
            entries[name] = "(folder)";
    }
    return entries;
}

// Takes the bytes as they are, padding blanks and zero bytes included. offset + length must lie
// within the file; the header test asserts the file's size before it calls this.
std::string text(const fixture::Bytes& bytes, std::size_t offset, std::size_t length) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

float number(const fixture::Bytes& bytes, std::size_t offset, Order order) {
    return fixture::bitsFloat(fixture::getU32(bytes, offset, order));
}

TEST(RaxisFrames, HelpAndVersionAnswerOnStandardOutputAndWriteNothing) {
    const struct {
        std::string args;
        std::string begins;
    } rows[] = {
        {"--help", "Usage: raxis-frames [OPTION]... FRAME BACKGROUND\n"},
        {"-h", "Usage: raxis-frames [OPTION]... FRAME BACKGROUND\n"},
        {"--width 9 --help frame.img background.img", "Usage: raxis-frames"},
        {"--version", std::string("raxis-frames ") + TAREL_EXPECTED_VERSION + "\n"},
        {"frame.img --version background.img", std::string("raxis-frames ") + TAREL_EXPECTED_VERSION + "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("raxis-frames " + row.args);
        e2e::Scratch scratch;
        const e2e::RunResult r = runFrames(scratch.dir(), row.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with start 0 can match at index 0 alone, so a result of 0 means `out` begins with
        // the text; anything else gives npos. The same prefix test is used on error lines below.
        EXPECT_EQ(r.out.rfind(row.begins, 0), 0u) << r.out;
        EXPECT_TRUE(listing(scratch.dir()).empty());
    }
    e2e::Scratch scratch;
    const e2e::RunResult help = runFrames(scratch.dir(), "--help");
    for (const char* option :
         {"--width", "--height", "--header-order", "--pixel-order", "--rato", "--shift", "--instrument", "--version",
          "--distance", "--wavelength", "--beam-centre", "--pixel-size", "--two-theta", "--oscillation", "--datum",
          "--exposure", "--frame-number", "--sweep"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A refusal has to come before the first write. Each row is one bad command line, run in a folder
// prepared with everything the rows collide with, and must end in status 1, one line naming the
// trouble and a folder that is unchanged to the byte.
TEST(RaxisFrames, NeverOverwritesAFileNorWritesOneNameTwice) {
    // The numeric rows sit at edges of the header's types. Near 10 neighbouring float32 values are
    // about 1e-6 apart, so 10 + 1e-9 is 10 again. From 16777214 in steps of 1, frame 3 runs from
    // 16777216 to 16777217, which float32 rounds to 16777216, so only that frame loses its width.
    // Three frames from number 2147483646 end at 2147483648, one past the int32 range, and 3e38 +
    // 4 x 1e38 is above the float32 maximum of about 3.4e38.
    const struct {
        std::string what;
        std::string args;
        std::string says;
    } rows[] = {
        {"an existing frame", "kept.img new.img", "kept.img exists"},
        {"an existing background", "new.img kept.img", "kept.img exists"},
        {"a link to a missing file", "new.img link.img", "link.img exists"},
        {"a folder", "new.img folder", "folder exists"},
        {"one name twice", "new.img new.img", "must be two files"},
        {"one file by two names", "new.img ./folder/../new.img", "must be two files"},
        {"a background that cannot be made", "new.img folder/missing/b.img", "cannot create folder/missing/b.img"},
        {"one name only", "new.img", "two file names"},
        {"an unknown instrument text", "--instrument RAX new.img other.img", "R-AXIS or RAXIS"},
        {"rings neither yes nor no", "--rings off new.img other.img", "(yes or no)"},
        {"an existing spot list", "--spots kept.img new.img other.img", "kept.img exists"},
        {"a spot list named as an image", "--spots ./new.img new.img other.img", "a file of its own"},
        {"a spot list that cannot be made", "--spots folder/missing/s.csv new.img other.img",
         "cannot create folder/missing/s.csv"},
        {"a distance of 0", "--distance 0 new.img other.img", "bad value for --distance: 0 (mm"},
        {"a wavelength that is no number", "--wavelength nan new.img other.img", "bad value for --wavelength: nan"},
        {"a wavelength beyond a float32", "--wavelength 1e39 new.img other.img", "--wavelength: 1e39 (angstrom"},
        {"a beam centre of one number", "--beam-centre 3 new.img other.img", "--beam-centre: 3 (X,Z in pixels"},
        {"a pixel size of 0", "--pixel-size 0.1,0 new.img other.img", "--pixel-size: 0.1,0 (MM or X,Z"},
        {"an infinite two-theta", "--two-theta inf new.img other.img", "--two-theta: inf (degrees"},
        {"an oscillation of no width", "--oscillation 1,0 new.img other.img", "WIDTH above 0)"},
        {"a width the header's float32 loses", "--oscillation 10,1e-9 new.img other.img",
         "bad value for --oscillation: 10,1e-9 (a width the header's float32 loses: frame 1 would start and end at "
         "10)"},
        {"a sweep frame whose width the float32 loses", "--sweep 3 --oscillation 16777214,1 folder",
         "bad value for --oscillation: 16777214,1 (a width the header's float32 loses: frame 3 would start and end "
         "at 16777216)"},
        {"a negative exposure", "--exposure -1 new.img other.img", "--exposure: -1 (minutes"},
        {"a frame number that is no whole number", "--frame-number 1.5 new.img other.img", "--frame-number: 1.5"},
        {"a frame number beyond an int32", "--frame-number 2147483648 new.img other.img",
         "--frame-number: 2147483648 (a whole number, -2147483648 to 2147483647)"},
        {"a sweep whose last frame number an int32 cannot hold", "--sweep 3 --frame-number 2147483646 folder",
         "the last frame's number, 2147483648, is beyond what the header can hold"},
        {"a sweep over a frame there", "--sweep 5 sweep", "sweep/frame_003.img exists"},
        {"a sweep over its background there", "--sweep 1 sweep", "sweep/background.img exists"},
        {"a sweep into no folder", "--sweep 2 nowhere", "nowhere is not a folder"},
        {"a sweep into a file", "--sweep 2 kept.img", "kept.img is not a folder"},
        {"a sweep of no frames", "--sweep 0 folder", "--sweep: 0 (1 to 999 frames)"},
        {"a sweep of more frames than the names hold", "--sweep 1000 folder", "--sweep: 1000 (1 to 999 frames)"},
        {"a sweep with a spot list", "--sweep 2 --spots s.csv folder", "--spots is not for --sweep"},
        {"a sweep given two names", "--sweep 2 new.img other.img", "give one folder"},
        {"a sweep whose last angle a float32 cannot hold", "--sweep 4 --oscillation 3e38,1e38 folder",
         "the oscillation ends beyond what the header can hold"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what + ": raxis-frames " + row.args);
        // A fresh folder for each row: if a run did write something, the next row would otherwise
        // start from a changed folder and fail for the wrong reason.
        e2e::Scratch scratch;
        {
            fixture::Bytes keep = {'k', 'e', 'e', 'p'};
            fixture::writeFile(scratch / "kept.img", keep);
        }
        fs::create_directory(scratch / "folder");
        // The link's target does not exist. A check that follows links would take the name for
        // free, and writing through it would then create gone.img; the row demands that the link
        // itself counts as existing.
        fs::create_symlink("gone.img", scratch / "link.img");
        fs::create_directory(scratch / "sweep");
        // `--sweep 5` takes the names frame_001 to frame_005, so the clash lies in the middle and
        // frames 1 and 2 must not be there after the refusal. `--sweep 1` passes by frame_003.img
        // and meets background.img alone.
        fixture::writeFile(scratch / "sweep" / "frame_003.img", {'k'});
        fixture::writeFile(scratch / "sweep" / "background.img", {'k'});
        const auto before = listing(scratch.dir());
        const e2e::RunResult r = runFrames(scratch.dir(), "--width 64 --height 8 " + row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("raxis-frames: ", 0), 0u) << r.err;
        // The first newline being the last character means exactly one line. On an empty text both
        // sides would be npos, so the prefix check before this is what demands a message.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(listing(scratch.dir()), before) << "a refused run made, removed or changed a file";
    }
}

TEST(RaxisFrames, HeaderCarriesTheFieldsReadersLookFor) {
    const struct {
        std::string args;
        Order order;
        std::string instrument;
        // Expected record lengths: 3000 pixels take 6000 bytes, 1100 take 2200, and 300 would take
        // 600 but are raised to the header's 2048. The little-endian row of 1100 pixels expects
        // 2560, so 360 bytes of each line record are padding there.
        std::int32_t width, height, recordLength;
    } rows[] = {
        // Big-endian headers have records of two bytes a pixel, as readers that take the
        // pixels from the end of the file need; never shorter than the header.
        {"", Order::Big, "R-AXIS", 3000, 3000, 6000},
        {"--width 1100 --height 7 --instrument RAXIS", Order::Big, "RAXIS", 1100, 7, 2200},
        {"--width 300 --height 5", Order::Big, "R-AXIS", 300, 5, 2048},
        {"--width 1100 --height 6 --header-order little", Order::Little, "R-AXIS", 1100, 6, 2560},
        {"--width 20 --height 3 --header-order little --instrument RAXIS --pixel-order big", Order::Little, "RAXIS", 20,
         3, 2048},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("raxis-frames " + row.args);
        e2e::Scratch scratch;
        const e2e::RunResult r = runFrames(scratch.dir(), row.args + " frame.img background.img");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        for (const char* name : {"frame.img", "background.img"}) {
            SCOPED_TRACE(name);
            const fixture::Bytes f = fixture::readFile(scratch / name);
            const Order o = row.order;
            // The header fills one record as long as a line's, hence height + 1: the default image
            // has 3001 x 6000 = 18006000 bytes. It is an ASSERT because the reads at fixed offsets
            // that follow need the file to be that long.
            ASSERT_EQ(f.size(), static_cast<std::size_t>(row.height + 1) * static_cast<std::size_t>(row.recordLength));
            EXPECT_EQ(text(f, 0, 10), (row.instrument + "          ").substr(0, 10));
            EXPECT_EQ(static_cast<std::int32_t>(fixture::getU32(f, fixture::at::xPixels, o)), row.width);
            EXPECT_EQ(static_cast<std::int32_t>(fixture::getU32(f, fixture::at::zPixels, o)), row.height);
            EXPECT_EQ(number(f, fixture::at::xPixelSize, o), 0.1f);
            EXPECT_EQ(number(f, fixture::at::zPixelSize, o), 0.1f);
            EXPECT_EQ(static_cast<std::int32_t>(fixture::getU32(f, fixture::at::recordLength, o)), row.recordLength);
            EXPECT_EQ(static_cast<std::int32_t>(fixture::getU32(f, fixture::at::recordCount, o)), row.height);
            EXPECT_EQ(number(f, fixture::at::rato, o), 8.0f);

            // Date as YYYY-MM-DD, blank-padded to its 12 bytes.
            const std::string date = text(f, 256, 12);
            // all_of hands over only the character, so the lambda keeps its own index i: 4 and 7
            // must be dashes, the other eight places digits.
            EXPECT_TRUE(std::all_of(date.begin(), date.begin() + 10, [&, i = 0](char c) mutable {
                const bool dash = i == 4 || i == 7;
                ++i;
                return dash ? c == '-' : c >= '0' && c <= '9';
            })) << date;
            EXPECT_EQ(date.substr(10), "  ");
            // A laboratory copper or a synchrotron wavelength (angstrom), a distance (mm), an
            // oscillation of some width from its start (degrees) and an exposure (minutes).
            const float wavelength = number(f, 292, o);
            EXPECT_TRUE(wavelength > 0.5f && wavelength < 2.3f) << wavelength;
            EXPECT_GT(number(f, 344, o), 30.0f);
            EXPECT_GT(number(f, 528, o), number(f, 524, o));
            EXPECT_GT(number(f, 536, o), 0.0f);
            EXPECT_EQ(fixture::getU32(f, 448, o), 0u);  // flat plate
            for (std::size_t scanCode : {832, 836, 840}) EXPECT_EQ(fixture::getU32(f, scanCode, o), 0u);
            // No host-type text unless asked for (--host-type).
            EXPECT_EQ(text(f, 812, 10), "          ");
        }
    }
}

TEST(RaxisFrames, HostTypeTextOnlyWhenAskedFor) {
    e2e::Scratch scratch;
    // Seven letters in a 10-byte field, so three blanks follow. The field starts at 812, where the
    // header test finds ten blanks when the option is absent.
    ASSERT_EQ(runFrames(scratch.dir(), "--width 20 --height 3 --host-type WORKSTN frame.img bg.img").status, 0);
    for (const char* name : {"frame.img", "bg.img"})
        EXPECT_EQ(text(fixture::readFile(scratch / name), 812, 10), "WORKSTN   ") << name;
    // Eleven characters are one more than the field holds; the option is refused and not cut to
    // ten.
    EXPECT_EQ(runFrames(scratch.dir(), "--host-type ELEVENCHARS a.img b.img").status, 1);
}

// Each compression holds exactly the plain frames' bytes, and raxis-info reads it and says so.
TEST(RaxisFrames, CompressedFramesHoldThePlainBytes) {
    if (!raxis::decodesCompressedInputs()) GTEST_SKIP() << "built without the decoders";
    const std::string size = "--width 300 --height 20 ";
    e2e::Scratch scratch;
    // The plain pair is made once and serves as the reference for each compression; this works
    // because equal arguments give equal bytes, which SameArgumentsGiveTheSameBytes checks.
    ASSERT_EQ(runFrames(scratch.dir(), size + "frame.img bg.img").status, 0);
    const struct {
        const char* option;
        // `option` is both the value of --compress and the file suffix; `name` is the word
        // raxis::compressionName and raxis-info use, which differs for three of the four.
        const char* name;
    } kinds[] = {{"gz", "gzip"}, {"bz2", "bzip2"}, {"xz", "xz"}, {"zst", "zstd"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.option);
        const std::string f = std::string("frame.img.") + kind.option, b = std::string("bg.img.") + kind.option;
        ASSERT_EQ(runFrames(scratch.dir(), size + "--compress " + kind.option + " " + f + " " + b).status, 0);
        for (const auto& [packed, plain] : {std::pair{f, "frame.img"}, std::pair{b, "bg.img"}}) {
            const auto stream = raxis::openInputStream((scratch / packed).string());
            ASSERT_NE(stream, nullptr);
            EXPECT_STREQ(raxis::compressionName(stream->compression()), kind.name);
            const fixture::Bytes expected = fixture::readFile(scratch / plain);
            // One byte more than expected is asked for, so a stream that goes on too long returns
            // a larger count. Here that is 43009 asked for and 43008 (21 records of 2048)
            // received. The spare byte is dropped before comparing.
            fixture::Bytes got(expected.size() + 1);
            EXPECT_EQ(stream->read(got.data(), got.size()), expected.size());
            got.resize(expected.size());
            EXPECT_TRUE(got == expected);
            EXPECT_EQ(stream->finish(), raxis::StreamStatus::Ok);
        }
        const e2e::RunResult info = e2e::runProgram(e2e::Program::RaxisInfo, scratch.dir(), {f});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(std::string("compression: ") + kind.name + "\n"), std::string::npos) << info.out;
    }
    EXPECT_EQ(runFrames(scratch.dir(), size + "--compress lz4 a.img b.img").status, 1);
}

// The spot list names the spots where the frame has them: over a background of the same
// scatter (no shift), each bright spot's nearest pixel holds at least half its peak more,
// which a list off by a pixel, or with x and z swapped, does not give.
TEST(RaxisFrames, SpotListGivesEachSpotWhereTheFrameHasIt) {
    const std::int32_t width = 300, height = 200;
    e2e::Scratch scratch;
    const e2e::RunResult r =
        runFrames(scratch.dir(), "--width 300 --height 200 --shift 0,0 --spots spots.csv frame.img bg.img");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = e2e::readText(scratch / "spots.csv");
    ASSERT_EQ(csv.rfind("x,z,height\n", 0), 0u) << csv;
    const fixture::Bytes frame = fixture::readFile(scratch / "frame.img");
    const fixture::Bytes background = fixture::readFile(scratch / "bg.img");
    // The record length is read from the frame itself: 300 pixels take 600 bytes, so it is 2048.
    // Line z starts at (z + 1) * record, past the header; pixel (10, 3) lies at 4 x 2048 + 20 =
    // 8212.
    const std::size_t record = fixture::getU32(frame, fixture::at::recordLength, Order::Big);
    const auto intensity = [&](const fixture::Bytes& f, std::int32_t x, std::int32_t z) -> std::int64_t {
        const std::uint16_t v =
            fixture::getU16(f, static_cast<std::size_t>(z + 1) * record + 2 * static_cast<std::size_t>(x),
                            Order::Big);  // rato 8
        // Decodes for the default rato of 8: 0x8005 becomes 5 x 8 = 40. Both files have to be
        // decoded before subtracting, as the stored words of a marked and an unmarked pixel are on
        // different scales.
        return (v & 0x8000) ? std::int64_t{v & 0x7FFF} * 8 : v;
    };
    std::size_t count = 0, bright = 0;
    // `at` is the start of a row: it begins behind the title line and moves to just behind the
    // next newline, so the newline ending the last row brings it to csv.size() and ends the loop.
    for (std::size_t at = csv.find('\n') + 1; at < csv.size(); at = csv.find('\n', at) + 1) {
        double x = 0, z = 0, peak = 0;
        int used = 0;
        // %n stores how many characters were read and is not counted in the result, hence 3 for
        // four conversions. The character at that place must be the newline, so a fourth column
        // would fail.
        ASSERT_EQ(std::sscanf(csv.c_str() + at, "%lf,%lf,%lf%n", &x, &z, &peak, &used), 3) << csv.substr(at, 40);
        EXPECT_EQ(csv[at + static_cast<std::size_t>(used)], '\n');
        ++count;
        ASSERT_TRUE(x >= -0.5 && x < width - 0.5 && z >= -0.5 && z < height - 0.5) << x << "," << z;
        EXPECT_TRUE(peak >= 150 && peak <= 150 * std::exp(8.5)) << peak;
        // A faint spot counts towards the total but its pixel is not compared; `bright` counts
        // those that are, and must exceed 3 at the end so that the comparison cannot pass by never
        // running.
        if (peak < 1000) continue;
        ++bright;
        const auto px = static_cast<std::int32_t>(std::lround(x)), pz = static_cast<std::int32_t>(std::lround(z));
        const std::int64_t excess = intensity(frame, px, pz) - intensity(background, px, pz);
        // At rato 8 a pixel holds at most 32767 x 8 = 262136. Half the largest permitted peak,
        // about 737000 / 2, lies above that, so the demand is capped at 260136, which leaves 2000
        // for the background being subtracted.
        EXPECT_GE(static_cast<double>(excess), std::min(0.5 * peak, 32767.0 * 8 - 2000)) << x << "," << z;
    }
    EXPECT_GT(count, 10u);
    EXPECT_LE(count, static_cast<std::size_t>(width * height / 2500 + 4));
    EXPECT_GT(bright, 3u);
}

TEST(RaxisFrames, SameArgumentsGiveTheSameBytes) {
    const std::string args = "--width 1030 --height 40 --rato 1.5 --shift -3,4 --pixel-order little frame.img bg.img";
    // Two folders, because a second run in the first would be refused over the files already
    // there.
    e2e::Scratch first, second;
    ASSERT_EQ(runFrames(first.dir(), args).status, 0);
    ASSERT_EQ(runFrames(second.dir(), args).status, 0);
    for (const char* name : {"frame.img", "bg.img"})
        EXPECT_TRUE(fixture::readFile(first / name) == fixture::readFile(second / name)) << name;
}

// Each option of the geometry and the scan lands in its field, as the header holds it, in
// either header byte order; the beam centre also moves the scene, the background's with it.
TEST(RaxisFrames, GeometryAndScanOptionsSetTheirFields) {
    const struct {
        std::string args;
        std::vector<std::pair<std::size_t, float>> floats;  // offset, value in the frame
        std::int32_t frameNumber;
    } rows[] = {
        {"--distance 123.5 --wavelength 0.9793", {{344, 123.5f}, {292, 0.9793f}}, 1},
        {"--beam-centre 12.5,7.25", {{540, 12.5f}, {544, 7.25f}}, 1},
        {"--pixel-size 0.05", {{776, 0.05f}, {780, 0.05f}}, 1},
        {"--pixel-size 0.1,0.15 --two-theta -15.5", {{776, 0.1f}, {780, 0.15f}, {556, -15.5f}}, 1},
        {"--oscillation 10,0.5 --datum 2.5", {{524, 10.0f}, {528, 10.5f}, {520, 2.5f}}, 1},
        {"--exposure 0.25 --frame-number 42", {{536, 0.25f}}, 42},
        {"--frame-number 2147483647", {}, 2147483647},
        {"--frame-number -2147483648", {}, -2147483647 - 1},
    };
    for (const auto& row : rows) {
        for (const char* order : {"big", "little"}) {
            SCOPED_TRACE(row.args + " --header-order " + order);
            e2e::Scratch scratch;
            const e2e::RunResult r =
                runFrames(scratch.dir(), "--width 40 --height 30 --shift 2,1 --header-order " + std::string(order) +
                                             " " + row.args + " frame.img bg.img");
            ASSERT_EQ(r.status, 0) << r.err;
            const Order o = std::string(order) == "big" ? Order::Big : Order::Little;
            const fixture::Bytes frame = fixture::readFile(scratch / "frame.img");
            const fixture::Bytes background = fixture::readFile(scratch / "bg.img");
            for (const auto& [offset, value] : row.floats) {
                EXPECT_EQ(number(frame, offset, o), value) << offset;
                // The scene moves by --shift 2,1 in the background, and its centre fields with it:
                // 12.5 becomes 14.5 at offset 540 and 7.25 becomes 8.25 at 544. The other fields
                // are equal in both files, so they get 0.
                const float shift = offset == 540 ? 2.0f : offset == 544 ? 1.0f : 0.0f;
                EXPECT_EQ(number(background, offset, o), value + shift) << offset;
            }
            EXPECT_EQ(static_cast<std::int32_t>(fixture::getU32(frame, 532, o)), row.frameNumber);
        }
    }
    // The scene is centred where the header says: the beam stop's shadow, the darkest spot.
    e2e::Scratch scratch;
    ASSERT_EQ(
        runFrames(scratch.dir(), "--width 100 --height 80 --beam-centre 30,60 --rings no frame.img bg.img").status, 0);
    const fixture::Bytes bg = fixture::readFile(scratch / "bg.img");
    const std::size_t record = fixture::getU32(bg, fixture::at::recordLength, Order::Big);
    const auto at = [&](std::int32_t x, std::int32_t z) {
        return fixture::getU16(bg, static_cast<std::size_t>(z + 1) * record + 2 * static_cast<std::size_t>(x),
                               Order::Big);
    };
    // No --shift is given here, so the default of 2 in x and 1 in z applies and the background's
    // centre for 30,60 is (32, 61). The comparison pixel (50, 40) is the middle of the 100 x 80
    // image: a scene that ignored --beam-centre would have its shadow near there.
    EXPECT_LT(at(32, 61), at(50, 40) / 4);
}

// Given as the defaults are, the options change no byte.
TEST(RaxisFrames, TheDefaultsOfTheGeometryAndScanAreTheFramesOfNoOptions) {
    e2e::Scratch none, given;
    // Whole files are compared, so a changed default shows even if it affects only the image and
    // no header field tested above.
    ASSERT_EQ(runFrames(none.dir(), "--width 50 --height 20 frame.img bg.img").status, 0);
    ASSERT_EQ(runFrames(given.dir(),
                        "--width 50 --height 20 --distance 150 --wavelength 1.5418 --pixel-size 0.1 "
                        "--two-theta 0 --oscillation 0,1 --datum 0 --exposure 5 --frame-number 1 "
                        "frame.img bg.img")
                  .status,
              0);
    for (const char* name : {"frame.img", "bg.img"})
        EXPECT_TRUE(fixture::readFile(none / name) == fixture::readFile(given / name)) << name;
}

// A sweep: N frames of one scene, each with noise of its own, the oscillation moving on by
// its width from frame to frame and the frame number by one; the background beside them.
TEST(RaxisFrames, SweepFramesAdvanceTheirAngles) {
    e2e::Scratch scratch;
    fs::create_directory(scratch / "sweep dir");
    const e2e::RunResult r =
        e2e::runProgram(e2e::Program::RaxisFrames, scratch.dir(),
                        {"--width", "40", "--height", "30", "--sweep", "5", "--oscillation", "10,0.5", "--frame-number",
                         "7", "--header-order", "little", "sweep dir"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // The expected contents are read from the run's own files, so this comparison settles only the
    // names: five frames, the background, the folder and nothing else, such as a leftover
    // temporary file.
    std::map<std::string, std::string> expected;
    for (const char* name :
         {"frame_001.img", "frame_002.img", "frame_003.img", "frame_004.img", "frame_005.img", "background.img"})
        expected[std::string("sweep dir/") + name] = e2e::readText(scratch / "sweep dir" / name);
    expected["sweep dir"] = "(folder)";
    EXPECT_EQ(listing(scratch.dir()), expected);
    std::vector<fixture::Bytes> frames;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        frames.push_back(fixture::readFile(scratch / "sweep dir" / ("frame_00" + std::to_string(i + 1) + ".img")));
        const fixture::Bytes& f = frames.back();
        // For i = 4 the frame runs from 12 to 12.5 degrees and is number 11. Multiples of 0.5 are
        // exact in float32, so == is right for them.
        EXPECT_EQ(number(f, 524, Order::Little), 10.0f + 0.5f * static_cast<float>(i));
        EXPECT_EQ(number(f, 528, Order::Little), 10.5f + 0.5f * static_cast<float>(i));
        EXPECT_EQ(static_cast<std::int32_t>(fixture::getU32(f, 532, Order::Little)), 7 + i);
        EXPECT_EQ(number(f, fixture::at::xCentre, Order::Little),
                  number(frames[0], fixture::at::xCentre, Order::Little));
        // The lines, past the header record, differ: each frame's noise is its own.
        if (i > 0) {
            // Comparison starts at 2048, the record length for 40 pixels, because the headers
            // differ anyway by their angles and frame numbers and would hide equal noise.
            EXPECT_FALSE(std::equal(f.begin() + 2048, f.end(), frames[0].begin() + 2048)) << "the same noise twice";
        }
    }
    const fixture::Bytes background = fixture::readFile(scratch / "sweep dir" / "background.img");
    EXPECT_EQ(number(background, fixture::at::xCentre, Order::Little),
              number(frames[0], fixture::at::xCentre, Order::Little) + 2.0f);
    // Compressed, the names carry the compression's suffix.
    if (!raxis::decodesCompressedInputs()) return;
    // Without the decoders the test has ended before this point, with its earlier checks counted
    // and not reported as skipped.
    fs::create_directory(scratch / "packed");
    ASSERT_EQ(runFrames(scratch.dir(), "--width 20 --height 5 --sweep 2 --compress zst packed").status, 0);
    for (const char* name : {"frame_001.img.zst", "frame_002.img.zst", "background.img.zst"})
        EXPECT_TRUE(fs::exists(scratch / "packed" / name)) << name;
}

}  // namespace
