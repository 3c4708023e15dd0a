/*
 * Checks how frames are read, combined and written, and how their headers are made and changed,
 * using real files on disk wherever the stored bytes matter. Frames come either from the fixture's
 * builder or from newFrameHeader, go into a scratch folder and are read back through FrameReader.
 * Reading and writing take a stop check, or nullptr for none, and report trouble by throwing
 * FrameFailure, whose kind tells an interruption from a system error. Making or changing a header
 * throws nothing for a bad value but returns a HeaderChange, whose refusal is tested before its
 * header is used.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raxis/header_setting.hpp"
#include "run/frames.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch folder of the test's own, removed with everything in it.
struct Scratch {
    // The process id keeps test programs running side by side apart, and the test name keeps the
    // tests of one program apart. This initialiser runs before the constructor body, which needs
    // the path.
    fs::path dir = fs::temp_directory_path() / ("tarel-frames-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

// A frame of 2000 × 600: many steps between two looks at the stop check.
fixture::RaxisFile bigFrame() {
    fixture::RaxisFile f;
    f.xPixels = 2000;
    f.zPixels = 600;
    f.rato = 8.0f;
    // Values climb from 0 to 29999 and start over, so pixel 30000 holds 0 again, and the cast to
    // 16 bits loses nothing.
    for (std::int32_t i = 0; i < f.xPixels * f.zPixels; ++i) f.pixels.push_back(static_cast<std::uint16_t>(i % 30000));
    return f;
}

// Says stop at its n-th question.
struct StopAt {
    int n;
    int asked = 0;
    // Counts first, then compares: with n = 2 the first question gets false and the second true.
    // Any later question gets true as well, so the count shows whether a step went on asking after
    // it was told to stop.
    bool operator()() { return ++asked >= n; }
};

TEST(Frames, EachLongStepStopsWhenTheCheckSaysSoAndLeavesNoFile) {
    Scratch scratch;
    const fs::path input = scratch.dir / "in.img";
    fixture::writeFile(input, bigFrame().build());
    tarel::FrameReader reader(input.string());
    const tarel::FrameHeader header = reader.header();
    std::vector<std::uint16_t> stored(header.pixels());

    // Handed over through std::ref below, so the step counts in this object and not in a copy; the
    // later checks of asked depend on that.
    StopAt readStop{2};
    try {
        reader.readPixels(stored.data(), std::ref(readStop));
        FAIL() << "the read went on";
    } catch (const tarel::FrameFailure& f) {
        EXPECT_EQ(f.kind, tarel::FrameFailure::Kind::Interrupted);
    }
    // The stopped read may have left the buffer partly filled, so a new reader fills it completely
    // before the combine and the write use it.
    tarel::FrameReader again(input.string());
    again.readPixels(stored.data(), nullptr);

    const tarel::FrameCombination combination = tarel::planFrames(header, header, {1.0, -1.0, 3, 2, 0});
    std::vector<std::uint16_t> output(header.pixels());
    StopAt combineStop{2};
    EXPECT_THROW(tarel::combineFrames(combination, stored.data(), header.width, stored.data(), output.data(),
                                      std::ref(combineStop)),
                 tarel::FrameFailure);
    // Exactly 2 means the first answer let the work go on and the second ended it with no further
    // question.
    EXPECT_EQ(combineStop.asked, 2);

    const fs::path written = scratch.dir / "out.img";
    StopAt writeStop{3};
    EXPECT_THROW(tarel::writeFrame(header, stored.data(), written.string(), std::ref(writeStop)), tarel::FrameFailure);
    EXPECT_EQ(writeStop.asked, 3);
    // The next write to this same path also relies on this, because writeFrame refuses a path that
    // already exists.
    EXPECT_FALSE(fs::exists(written));
    // Unstopped, the same calls finish: the file is whole.
    tarel::writeFrame(header, stored.data(), written.string(), nullptr);
    // 2000 pixels of 2 bytes make a 4000-byte record, and the header takes one record before the
    // 600 lines: 4000 × 601 = 2404000 bytes.
    EXPECT_EQ(fs::file_size(written), 4000u * 601u);
}

TEST(Frames, WriteNeverTouchesAnExistingFileAndRemovesOneItCouldNotFinish) {
    Scratch scratch;
    const fs::path input = scratch.dir / "in.img";
    fixture::writeFile(input, bigFrame().build());
    tarel::FrameReader reader(input.string());
    std::vector<std::uint16_t> stored(reader.header().pixels());
    reader.readPixels(stored.data(), nullptr);
    try {
        tarel::writeFrame(reader.header(), stored.data(), input.string(), nullptr);
        FAIL() << "an existing file was written";
    } catch (const tarel::FrameFailure& f) {
        EXPECT_EQ(f.kind, tarel::FrameFailure::Kind::System);
        EXPECT_EQ(f.error, EEXIST);
    }
    // The refused write must neither remove nor shorten the file it found.
    EXPECT_EQ(fs::file_size(input), 4000u * 601u);
    // A file size limit fails a write as a full disk does: the file is removed.
    const fs::path limited = scratch.dir / "limited.img";
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG instead, so
    // this has to come before the limit is lowered.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    // Only the soft limit drops, so the process may raise it again afterwards. 100000 bytes hold
    // 25 of the 601 records, which makes the write fail partway.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        tarel::writeFrame(reader.header(), stored.data(), limited.string(), nullptr);
        // ADD_FAILURE carries on where FAIL would return from the test, leaving the whole process
        // with the low limit and the ignored signal.
        ADD_FAILURE() << "a write past the limit succeeded";
    } catch (const tarel::FrameFailure& f) {
        EXPECT_EQ(f.kind, tarel::FrameFailure::Kind::System);
        EXPECT_EQ(f.error, EFBIG);
    }
    // The limit goes back before the signal handler, so the default action is never in force while
    // the limit is still low.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(fs::exists(limited));
}

// A new frame of each layout, written and read back: its size, orders and records are what
// the file holds, by the fixture's reading of the bytes.
TEST(NewFrameHeader, EachLayoutIsWrittenAndReadAsMade) {
    using fixture::Order;
    struct Row {
        std::int32_t width, height;
        Order header, pixels;
        float rato;
    };
    // The rows cover the four pairings of header and pixel order. With records of twice the width,
    // at least 2048 bytes, and rounded up to 512 for little-endian headers, width 1100 gives 2200
    // bytes big-endian but 2560 little-endian.
    const Row rows[] = {
        {300, 7, Order::Big, Order::Big, 8.0f},
        {1100, 3, Order::Big, Order::Little, 1.5f},
        {1100, 4, Order::Little, Order::Little, 1.0f},
        {20, 2, Order::Little, Order::Big, 32768.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        const tarel::HeaderChange made = tarel::newFrameHeader(
            {row.width, row.height, row.header == Order::Little, row.pixels == Order::Little, row.rato});
        ASSERT_FALSE(made.refusal.has_value());
        std::vector<std::uint16_t> stored(made.header.pixels());
        // The largest frame has 4400 pixels, so the highest value is 4399 × 7 = 30793 and none
        // wraps around.
        for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint16_t>(i * 7);
        // Made anew for each row: the previous one has removed new.img by then, which writeFrame
        // would otherwise refuse to overwrite.
        Scratch scratch;
        const fs::path path = scratch.dir / "new.img";
        tarel::writeFrame(made.header, stored.data(), path.string(), nullptr);

        // The bytes are checked without FrameReader first, so a mistake shared by writer and
        // reader cannot cancel itself out.
        const fixture::Bytes bytes = fixture::readFile(path);
        const std::int32_t record = fixture::naturalRecordLength(row.width, row.header);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(record) * static_cast<std::size_t>(row.height + 1));
        EXPECT_EQ(fixture::getU32(bytes, fixture::at::xPixels, row.header), static_cast<std::uint32_t>(row.width));
        EXPECT_EQ(fixture::getU32(bytes, fixture::at::recordLength, row.header), static_cast<std::uint32_t>(record));
        EXPECT_EQ(fixture::getU32(bytes, fixture::at::recordCount, row.header), static_cast<std::uint32_t>(row.height));
        EXPECT_EQ(fixture::bitsFloat(fixture::getU32(bytes, fixture::at::rato, row.header)), row.rato);
        EXPECT_GT(fixture::bitsFloat(fixture::getU32(bytes, fixture::at::xPixelSize, row.header)), 0.0f);
        // The header fills the first record, so this is the second pixel of the first line, i = 1,
        // holding 7. Read in the wrong byte order it would be 1792.
        EXPECT_EQ(fixture::getU16(bytes, static_cast<std::size_t>(record) + 2, row.pixels), 7u);

        tarel::FrameReader reader(path.string());
        EXPECT_EQ(reader.header().headerLittleEndian(), row.header == Order::Little);
        EXPECT_EQ(reader.header().pixelsLittleEndian(), row.pixels == Order::Little);
        std::vector<std::uint16_t> read(stored.size());
        reader.readPixels(read.data(), nullptr);
        EXPECT_EQ(read, stored);
        // Comparing the raw bytes covers the whole of block 1, including fields that no check
        // above names.
        EXPECT_EQ(std::memcmp(&reader.header().record.header, &made.header.record.header, sizeof(raxis::IpHeader)), 0);
    }
    // Each layout puts a single value out of range, so its refusal points to that value. The
    // ratios 0.5 and 32769 lie on either side of the 1.0 and 32768 accepted above.
    for (const tarel::FrameLayout& bad :
         {tarel::FrameLayout{0, 5}, tarel::FrameLayout{10001, 5}, tarel::FrameLayout{5, 0},
          tarel::FrameLayout{5, 5, false, false, 0.5}, tarel::FrameLayout{5, 5, false, false, 32769.0}})
        EXPECT_TRUE(tarel::newFrameHeader(bad).refusal.has_value())
            << bad.width << " x " << bad.height << ", " << bad.rato;
}

// Looks the field up by its key and wraps the value as a list of one element. The key is used
// twice, so it is not moved.
tarel::FieldChange change(std::string key, raxis::GivenElement value) {
    return {raxis::listedField(key), {std::move(value)}, key};
}

TEST(ChangeHeader, ValuesAreKeptThroughAWriteAndARead) {
    const tarel::FrameHeader blank = tarel::newFrameHeader({300, 20}).header;
    // The changes apply in list order within one call. The beam position 299.5 still fits the
    // width of 300, whereas 300.0 is refused in the next test.
    const std::vector<tarel::FieldChange> changes = {
        change("wavelength_angstrom", 1.0),    change("crystal_name", std::string("lysozyme")),
        change("direct_beam_x_pixels", 299.5), change("frame_number", std::int64_t{-4}),
        change("wavelength_angstrom", 0.9793),  // the later change wins
    };
    const tarel::HeaderChange made = tarel::changeHeader(blank, changes);
    ASSERT_FALSE(made.refusal.has_value()) << made.refusal->message;
    const raxis::IpHeader& h = made.header.record.header;
    // The value is given as a double and kept as a float, hence the float literal.
    EXPECT_EQ(h.wavelength, 0.9793f);
    EXPECT_EQ(std::string(h.crystalName), "lysozyme");
    EXPECT_EQ(h.xCentre, 299.5f);
    EXPECT_EQ(h.frameNumber, -4);
    Scratch scratch;
    const std::vector<std::uint16_t> stored(made.header.pixels(), 3);
    tarel::writeFrame(made.header, stored.data(), (scratch.dir / "f.img").string(), nullptr);
    tarel::FrameReader reader((scratch.dir / "f.img").string());
    EXPECT_EQ(std::memcmp(&reader.header().record.header, &h, sizeof h), 0);
}

// What write and read would change is refused, with what they would make of it.
TEST(ChangeHeader, AValueThatWriteOrReadWouldChangeIsRefused) {
    const tarel::FrameHeader blank = tarel::newFrameHeader({300, 20}).header;
    // The whole message is compared, including the value that would come back, such as 0.05 for a
    // pixel size of 0. The last row is refused for its kind: 1.0 is whole but given as a
    // floating-point number, while the integer -4 is accepted above.
    const struct {
        tarel::FieldChange change;
        std::string message;
    } rows[] = {
        {change("direct_beam_x_pixels", 300.0),
         "direct_beam_x_pixels = 300 is not kept: writing and reading the "
         "frame make it 299"},
        {change("direct_beam_z_pixels", -0.5),
         "direct_beam_z_pixels = -0.5 is not kept: writing and reading the "
         "frame make it 0"},
        {change("z_pixel_size_mm", 0.0), "z_pixel_size_mm = 0 is not kept: writing and reading the frame make it 0.05"},
        {change("camera_type_code", std::int64_t{256}),
         "camera_type_code = 256 is not kept: writing and reading the "
         "frame make it 0"},
        {change("frame_number", 1.0), "frame_number takes whole numbers"},
    };
    for (const auto& row : rows) {
        // Each change goes in alone, so one refusal cannot hide another.
        const tarel::HeaderChange made = tarel::changeHeader(blank, std::vector{row.change});
        ASSERT_TRUE(made.refusal.has_value()) << row.message;
        EXPECT_EQ(made.refusal->message, row.message);
    }
}

}  // namespace
