// The output buffer's count of the lines on disk, which is what a salvage keeps: whole
// lines only, in the order appended, after partial and failing writes too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "run/output_buffer.hpp"
#include "testkit/messages.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Line i: every byte i + 1, so that a line out of order or cut shows.
Bytes line(std::size_t bytes, int i) { return Bytes(bytes, static_cast<unsigned char>(i + 1)); }

Bytes readAll(int fd) {
    Bytes all;
    unsigned char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) all.insert(all.end(), chunk, chunk + n);
    return all;
}

// Blocks of 250 bytes, lines of 100: the append after a boundary is passed writes up to
// it, so the lines on disk are the whole ones in the first 250 bytes; the last flush writes the rest.
TEST(OutputBuffer, CountsTheLinesEachWriteTook) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    tarel::OutputBuffer buffer;
    ASSERT_TRUE(buffer.allocate(fileno(file), 0, 100, 250));
    const int onDiskAfter[] = {0, 0, 0, 2, 2};
    Bytes expected;
    for (int i = 0; i < 5; ++i) {
        const Bytes l = line(100, i);
        ASSERT_TRUE(buffer.append(l.data()));
        EXPECT_EQ(buffer.linesOnDisk(), onDiskAfter[i]) << "after line " << i;
        expected.insert(expected.end(), l.begin(), l.end());
    }
    EXPECT_TRUE(buffer.flush());
    EXPECT_EQ(buffer.linesOnDisk(), 5);
    EXPECT_TRUE(buffer.flush());  // nothing left: nothing more counted
    EXPECT_EQ(buffer.linesOnDisk(), 5);
    std::rewind(file);
    EXPECT_EQ(readAll(fileno(file)), expected);
    std::fclose(file);
}

// Lines written in place from a file offset of 30, blocks of 256: each reserve grants the
// lines that reach the next boundary (fewer where fewer are wanted), and every write but
// the last ends on a boundary of the file, however the lines fall across it.
TEST(OutputBuffer, RoomReachesTheNextBoundaryAndWritesEndOnBoundaries) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const Bytes head(30, 0xEE);
    ASSERT_EQ(::write(fileno(file), head.data(), head.size()), 30);
    tarel::OutputBuffer buffer;
    ASSERT_TRUE(buffer.allocate(fileno(file), 30, 100, 256));
    auto fileSize = [&] {
        struct stat st {};
        ::fstat(fileno(file), &st);
        return static_cast<std::size_t>(st.st_size);
    };
    // From 30, 3 lines reach 256; from 330, 2 reach 512; from 530, 3 would reach 768 but 1 is wanted.
    struct Step {
        std::int32_t wanted;
        std::int32_t granted;
        std::size_t sizeBefore;  // the file, once the reserve has written what was full
    };
    const Step steps[] = {
        {.wanted = 9, .granted = 3, .sizeBefore = 30},  {.wanted = 9, .granted = 2, .sizeBefore = 256},
        {.wanted = 1, .granted = 1, .sizeBefore = 512}, {.wanted = 9, .granted = 2, .sizeBefore = 512},
        {.wanted = 9, .granted = 2, .sizeBefore = 768}, {.wanted = 9, .granted = 3, .sizeBefore = 1024}};
    Bytes expected = head;
    int next = 0;
    for (const Step& step : steps) {
        std::int32_t granted = 0;
        unsigned char* room = buffer.reserve(step.wanted, granted);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(granted, step.granted) << "at line " << next;
        EXPECT_EQ(fileSize(), step.sizeBefore) << "at line " << next;
        for (std::int32_t i = 0; i < granted; ++i, ++next) {
            const Bytes l = line(100, next);
            std::copy(l.begin(), l.end(), room + 100 * i);
            buffer.commitLine();
            expected.insert(expected.end(), l.begin(), l.end());
        }
    }
    EXPECT_EQ(buffer.linesOnDisk(), 9);  // 30 + 900 bytes of lines: 1024 is 994 of them
    EXPECT_TRUE(buffer.flush());
    EXPECT_EQ(buffer.linesOnDisk(), next);
    std::rewind(file);
    EXPECT_EQ(readAll(fileno(file)), expected);
    std::fclose(file);
}

// A pipe that takes part of the buffer and then refuses the rest: the lines counted are the
// whole ones among the bytes it took, and the line cut short is not among them.
TEST(OutputBuffer, AWriteThatStopsPartWayCountsWholeLinesOnly) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const long capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::size_t lineBytes = 1000;
    const int lines = static_cast<int>(2 * capacity / static_cast<long>(lineBytes));
    tarel::OutputBuffer buffer;
    ASSERT_TRUE(buffer.allocate(ends[1], 0, lineBytes, static_cast<std::size_t>(lines) * lineBytes));
    Bytes appended;
    for (int i = 0; i < lines; ++i) {
        const Bytes l = line(lineBytes, i % 250);
        ASSERT_TRUE(buffer.append(l.data()));
        appended.insert(appended.end(), l.begin(), l.end());
    }
    EXPECT_EQ(buffer.linesOnDisk(), 0);
    EXPECT_FALSE(buffer.flush());
    ::close(ends[1]);
    const Bytes taken = readAll(ends[0]);
    ::close(ends[0]);
    ASSERT_GT(taken.size(), 0u);
    ASSERT_LT(taken.size(), appended.size());
    EXPECT_EQ(buffer.linesOnDisk(), static_cast<std::int32_t>(taken.size() / lineBytes));
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), appended.begin()));
}

// A disk that is full from the start: no line is on disk, the append that needed the write
// fails, and a salvage reports the write's failure instead of its own cause.
TEST(OutputBuffer, AWriteRefusedOutrightCountsNothingAndIsWhatASalvageReports) {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    tarel::OutputBuffer buffer;
    ASSERT_TRUE(buffer.allocate(full, 0, 10, 20));
    const Bytes l = line(10, 0);
    EXPECT_TRUE(buffer.append(l.data()));
    EXPECT_TRUE(buffer.append(l.data()));
    EXPECT_FALSE(buffer.append(l.data()));
    EXPECT_EQ(buffer.linesOnDisk(), 0);
    EXPECT_TRUE(buffer.append(l.data()));  // the failed write emptied the buffer
    EXPECT_EQ(buffer.flushForSalvage(messages::tooShort(1).c_str()), messages::writeError);
    EXPECT_EQ(buffer.linesOnDisk(), 0);
    ::close(full);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    tarel::OutputBuffer good;
    ASSERT_TRUE(good.allocate(fileno(file), 0, 10, 20));
    EXPECT_TRUE(good.append(l.data()));
    EXPECT_EQ(good.flushForSalvage(messages::tooShort(1).c_str()), messages::tooShort(1));
    EXPECT_EQ(good.linesOnDisk(), 1);
    std::fclose(file);
}

}  // namespace
