#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/frames.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch folder of the test's own, removed with everything in it.
struct Scratch {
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
    for (std::int32_t i = 0; i < f.xPixels * f.zPixels; ++i) f.pixels.push_back(static_cast<std::uint16_t>(i % 30000));
    return f;
}

// Says stop at its n-th question.
struct StopAt {
    int n;
    int asked = 0;
    bool operator()() { return ++asked >= n; }
};

TEST(Frames, EachLongStepStopsWhenTheCheckSaysSoAndLeavesNoFile) {
    Scratch scratch;
    const fs::path input = scratch.dir / "in.img";
    fixture::writeFile(input, bigFrame().build());
    tarel::FrameReader reader(input.string());
    const tarel::FrameHeader header = reader.header();
    std::vector<std::uint16_t> stored(header.pixels());

    StopAt readStop{2};
    try {
        reader.readPixels(stored.data(), std::ref(readStop));
        FAIL() << "the read went on";
    } catch (const tarel::FrameFailure& f) {
        EXPECT_EQ(f.kind, tarel::FrameFailure::Kind::Interrupted);
    }
    tarel::FrameReader again(input.string());
    again.readPixels(stored.data(), nullptr);

    const tarel::FrameCombination combination = tarel::planFrames(header, header, {1.0, -1.0, 3, 2, 0});
    std::vector<std::uint16_t> output(header.pixels());
    StopAt combineStop{2};
    EXPECT_THROW(tarel::combineFrames(combination, stored.data(), header.width, stored.data(), output.data(),
                                      std::ref(combineStop)),
                 tarel::FrameFailure);
    EXPECT_EQ(combineStop.asked, 2);

    const fs::path written = scratch.dir / "out.img";
    StopAt writeStop{3};
    EXPECT_THROW(tarel::writeFrame(header, stored.data(), written.string(), std::ref(writeStop)), tarel::FrameFailure);
    EXPECT_EQ(writeStop.asked, 3);
    EXPECT_FALSE(fs::exists(written));
    // Unstopped, the same calls finish: the file is whole.
    tarel::writeFrame(header, stored.data(), written.string(), nullptr);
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
    EXPECT_EQ(fs::file_size(input), 4000u * 601u);
    // A file size limit fails a write as a full disk does: the file is removed.
    const fs::path limited = scratch.dir / "limited.img";
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        tarel::writeFrame(reader.header(), stored.data(), limited.string(), nullptr);
        ADD_FAILURE() << "a write past the limit succeeded";
    } catch (const tarel::FrameFailure& f) {
        EXPECT_EQ(f.kind, tarel::FrameFailure::Kind::System);
        EXPECT_EQ(f.error, EFBIG);
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(fs::exists(limited));
}

}  // namespace
