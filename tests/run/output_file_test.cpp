// The output writer on its own: what it leaves on disk after each way a write can end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run/frames.hpp"
#include "run/output_file.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Order;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("tarel-output-file-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

// The plan of a 4 x 3 frame with records of 2048 bytes, its header big-endian.
tarel::OutputPlan smallPlan(const fs::path& dir) {
    fixture::RaxisFile f;
    f.xPixels = 4;
    f.zPixels = 3;
    f.pixels.assign(12, 7);
    f.writeTo(dir / "in.img");
    return tarel::planImage(tarel::FrameReader((dir / "in.img").string()).header().record);
}

// Three lines written, two kept: the file is cut after them and block 1 claims two.
TEST(OutputFile, KeepsTheLinesAskedFor) {
    Scratch scratch;
    const tarel::OutputPlan plan = smallPlan(scratch.dir);
    const fs::path path = scratch.dir / "out.img";
    {
        tarel::OutputFile file;
        ASSERT_TRUE(file.create(path.string()));
        ASSERT_EQ(file.writeHeader(plan), tarel::OutputFile::HeaderWrite::Written);
        ASSERT_TRUE(file.startLines(plan));
        const std::vector<unsigned char> line(2048, 0x11);
        for (int z = 0; z < 3; ++z) ASSERT_TRUE(file.lines().append(line.data()));
        ASSERT_TRUE(file.lines().flush());
        EXPECT_EQ(fixture::getU32(fixture::readFile(path), fixture::at::recordCount, Order::Big), 0u);
        ASSERT_TRUE(file.keepLines(plan, 2));
        ASSERT_TRUE(file.close());
        file.keep();
    }
    const fixture::Bytes out = fixture::readFile(path);
    ASSERT_EQ(out.size(), 3u * 2048u);
    EXPECT_EQ(fixture::getU32(out, fixture::at::recordCount, Order::Big), 2u);
    EXPECT_EQ(fixture::getU32(out, fixture::at::zPixels, Order::Big), 2u);
    EXPECT_EQ(out[2 * 2048 + 2047], 0x11);
}

// A file that is not kept is removed, closed or not; a name that exists, a link to nothing
// included, is refused and left as it is.
TEST(OutputFile, RemovesWhatItDoesNotKeepAndNeverTakesAnExistingName) {
    Scratch scratch;
    const tarel::OutputPlan plan = smallPlan(scratch.dir);
    for (const bool closed : {false, true}) {
        const fs::path path = scratch.dir / "dropped.img";
        {
            tarel::OutputFile file;
            ASSERT_TRUE(file.create(path.string()));
            ASSERT_EQ(file.writeHeader(plan), tarel::OutputFile::HeaderWrite::Written);
            if (closed) {
                ASSERT_TRUE(file.close());
            }
        }
        EXPECT_FALSE(fs::exists(path)) << (closed ? "closed" : "open");
    }
    fs::create_symlink("nowhere.img", scratch.dir / "link.img");
    for (const fs::path& taken : {scratch.dir / "in.img", scratch.dir / "link.img"}) {
        const fs::file_status before = fs::symlink_status(taken);
        {
            tarel::OutputFile file;
            errno = 0;
            EXPECT_FALSE(file.create(taken.string()));
            EXPECT_EQ(errno, EEXIST) << taken;
        }
        EXPECT_EQ(fs::symlink_status(taken).type(), before.type()) << taken;
    }
    EXPECT_EQ(fs::file_size(scratch.dir / "in.img"), 4u * 2048u);
    EXPECT_FALSE(fs::exists(scratch.dir / "nowhere.img"));
}

}  // namespace
