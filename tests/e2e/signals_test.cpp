// A run ended from outside: by a stop signal while it works or before its output exists,
// by a file size limit with SIGXFSZ left at its default, and by SIGKILL. The program is
// signalled for real; the tests wait only for what they can see (the errorLog's run line,
// the output growing past its header), never for a time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_harness.hpp"
#include "support/large_frames.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Order;

const std::string runLine = messages::runLine("a.img", "b.img");
const std::string& interrupted = messages::interrupted;
const std::string& notCreated = messages::removed;

// Non-integer weights keep the line kernels on their slower path: a longer run.
std::vector<std::string> largeRunArgs() {
    return e2e::tarelArgs("a.img", "0.8", "b.img", "-1.3", "1", "1", "5", "out.img", "log");
}

void writeLargePair(const e2e::Scratch& scratch) {
    e2e::writeSparse(scratch / "a.img", e2e::largeFrame());
    e2e::writeSparse(scratch / "b.img", e2e::largeFrame());
}

void pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

// Until `path` holds more than `bytes`; false when the program ended first.
bool waitForGrowth(e2e::StartedProgram& program, const fs::path& path, std::uintmax_t bytes) {
    for (;;) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec && size > bytes) return true;
        if (program.ended()) return false;
        pause();
    }
}

// Until the program sleeps (in a read, here); false when it ended first.
bool waitForSleep(e2e::StartedProgram& program) {
    for (;;) {
        if (e2e::isAsleep(program.pid())) return true;
        if (program.ended()) return false;
        pause();
    }
}

// Until the errorLog holds `text`; false when the program ended first.
bool waitForLog(e2e::StartedProgram& program, const fs::path& log, const std::string& text) {
    for (;;) {
        if (e2e::readTextIfAny(log) == text) return true;
        if (program.ended()) return false;
        pause();
    }
}

const std::uintmax_t headerRecord = 2 * e2e::largeSide;

std::string signalName(int number) {
    return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : number == SIGHUP ? "SIGHUP" : "SIGKILL";
}

TEST(Signals, StopSignalWhileTheLinesAreWrittenRemovesTheOutput) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalName(number));
        e2e::Scratch scratch;
        writeLargePair(scratch);
        const auto inputSize = fs::file_size(scratch / "a.img");
        e2e::StartedProgram program(scratch.dir(), largeRunArgs());
        ASSERT_TRUE(waitForGrowth(program, scratch / "out.img", headerRecord))
            << "the run ended before its first line: " << e2e::readTextIfAny(scratch / "log");
        ASSERT_EQ(kill(program.pid(), number), 0);
        const e2e::RunResult r = program.wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine + interrupted + notCreated);
        EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out.img")));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(fs::file_size(scratch / "a.img"), inputSize);
        EXPECT_EQ(fs::file_size(scratch / "b.img"), inputSize);
    }
}

// File 1 is a FIFO: the run waits in its open, after the run line, until the test opens the
// other end, so the signal is sure to arrive before the output exists.
TEST(Signals, StopSignalBeforeTheOutputExistsEndsTheRunWithNothingToRemove) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalName(number));
        e2e::Scratch scratch;
        ASSERT_EQ(mkfifo((scratch / "a.img").c_str(), 0600), 0);
        fixture::RaxisFile{}.writeTo(scratch / "b.img");
        e2e::StartedProgram program(scratch.dir(),
                                    e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "out.img", "log"));
        ASSERT_TRUE(waitForLog(program, scratch / "log", runLine)) << e2e::readTextIfAny(scratch / "log");
        ASSERT_EQ(kill(program.pid(), number), 0);
        // The run may have stopped before its open; otherwise the open completes now.
        int writer = -1;
        while (writer < 0 && !program.ended()) {
            writer = open((scratch / "a.img").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) {
                ASSERT_EQ(errno, ENXIO);
                pause();
            }
        }
        const e2e::RunResult r = program.wait();
        if (writer >= 0) close(writer);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine + interrupted);
        EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out.img")));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// A stop in the first instant: before the handlers are in place the signal ends the process
// as it ends any, and then nothing may have been opened or made yet; from the first file on,
// the run ends by its rules. The signals come after a growing wait, to land all over the start.
TEST(Signals, StopSignalRightAfterTheStartEndsTheRunByItsRulesOrBeforeAnything) {
    e2e::Scratch scratch;
    fixture::RaxisFile a;
    a.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    a.writeTo(scratch / "a.img");
    a.writeTo(scratch / "b.img");
    const std::vector<std::string> args = e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "out.img", "log");
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        for (int spin = 0; spin < 40; ++spin) {
            SCOPED_TRACE(signalName(number) + " after " + std::to_string(spin * 25) + " us");
            std::error_code ignored;
            fs::remove(scratch / "log", ignored);
            fs::remove(scratch / "out.img", ignored);
            e2e::StartedProgram program(scratch.dir(), args);
            std::this_thread::sleep_for(std::chrono::microseconds(spin * 25));
            ASSERT_EQ(kill(program.pid(), number), 0);
            const e2e::RunResult r = program.wait();
            const std::string log = e2e::readTextIfAny(scratch / "log");
            if (r.status == 128 + number) {
                EXPECT_FALSE(fs::exists(scratch / "log")) << "killed outright after the errorLog was opened";
                EXPECT_FALSE(fs::exists(scratch / "out.img"));
                continue;
            }
            EXPECT_TRUE(log == runLine + interrupted || log == runLine + interrupted + notCreated ||
                        log == runLine + messages::success)
                << "status " << r.status << ", errorLog:\n"
                << log;
            EXPECT_EQ(fs::exists(scratch / "out.img"), r.status == 0);
        }
    }
}

// One input is a FIFO that stalls: the test writes some of it and no more, so the run waits
// in a read. A stop signal must end that wait (sent again and again, as a controller might,
// in case the first one came just before the read began), not leave the run hung until data
// or the end of the file arrive; a wait among the lines ends as any stop does, the lines made
// so far removed with the output.
TEST(Signals, StopSignalEndsARunWaitingOnAStalledPipe) {
    fixture::RaxisFile a;
    a.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const fixture::Bytes bytes = a.build();
    struct Row {
        const char* what;
        std::size_t written;
        bool outputExists;  // the stall comes after the output is created
        const char* fifo = "a.img";
    };
    const Row rows[] = {
        {"nothing written", 0, false},
        {"inside the header", 1500, false},
        {"inside the second line", 2 * 2048 + 100, true},
        {"file 2 inside its third line", 3 * 2048 + 100, true, "b.img"},
    };
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(signalName(number) + ", " + row.what);
            e2e::Scratch scratch;
            const std::string other = row.fifo == std::string("a.img") ? "b.img" : "a.img";
            ASSERT_EQ(mkfifo((scratch / row.fifo).c_str(), 0600), 0);
            a.writeTo(scratch / other);
            e2e::StartedProgram program(scratch.dir(),
                                        e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "out.img", "log"));
            int writer = -1;
            while (writer < 0 && !program.ended()) {
                writer = open((scratch / row.fifo).c_str(), O_WRONLY | O_NONBLOCK);
                if (writer < 0) pause();
            }
            ASSERT_GE(writer, 0) << "the run ended before it opened " << row.fifo;
            ASSERT_EQ(write(writer, bytes.data(), row.written), static_cast<ssize_t>(row.written));
            if (row.outputExists) {
                // Signalled in the read that waits, past the lines it could make.
                ASSERT_TRUE(waitForGrowth(program, scratch / "out.img", 2047));
                ASSERT_TRUE(waitForSleep(program));
            }
            for (int sent = 0; sent < 20000 && !program.ended(); ++sent) {
                kill(program.pid(), number);
                pause();
            }
            const bool stopped = program.ended();
            close(writer);
            const e2e::RunResult r = program.wait();
            EXPECT_TRUE(stopped) << "the run went on waiting";
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + interrupted + (row.outputExists ? notCreated : ""));
            EXPECT_FALSE(fs::exists(scratch / "out.img"));
        }
    }
}

// A stop signal that the caller started the run with ignored stays ignored: sent while the
// run waits for file 1's lines, it changes nothing, and the run finishes once they come.
TEST(Signals, StopSignalIgnoredAtTheStartStaysIgnored) {
    fixture::RaxisFile a;
    a.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const fixture::Bytes bytes = a.build();
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalName(number));
        e2e::Scratch scratch;
        ASSERT_EQ(mkfifo((scratch / "a.img").c_str(), 0600), 0);
        a.writeTo(scratch / "b.img");
        e2e::Limits limits;
        limits.ignoredSignals = {number};
        e2e::StartedProgram program(
            scratch.dir(), e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "out.img", "log"), limits);
        int writer = -1;
        while (writer < 0 && !program.ended()) {
            writer = open((scratch / "a.img").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0) pause();
        }
        ASSERT_GE(writer, 0) << "the run ended before it opened file 1";
        const std::size_t header = 2048;
        ASSERT_EQ(write(writer, bytes.data(), header), static_cast<ssize_t>(header));
        ASSERT_TRUE(waitForGrowth(program, scratch / "out.img", header - 1));
        ASSERT_EQ(kill(program.pid(), number), 0);
        fcntl(writer, F_SETFL, 0);
        ASSERT_EQ(write(writer, bytes.data() + header, bytes.size() - header),
                  static_cast<ssize_t>(bytes.size() - header));
        close(writer);
        const e2e::RunResult r = program.wait();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::success);
    }
}

// What a file size limit leaves when SIGXFSZ is at its default: the same as a full disk.
TEST(Signals, FileSizeLimitWithTheSignalAtItsDefaultIsAWriteFailure) {
    constexpr std::size_t record = 2048;
    struct Row {
        std::uint64_t limit;
        int kept;  // -1: the header record itself could not be written; 3: the whole output
    };
    const Row rows[] = {{500, -1}, {record + 100, 0}, {2 * record + 1, 1}, {3 * record, 2}, {4 * record, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE("file size limit " + std::to_string(row.limit));
        e2e::Scratch scratch;
        fixture::RaxisFile a;
        a.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        a.zCentre = 2.0f;
        a.writeTo(scratch / "a.img");
        a.writeTo(scratch / "b.img");
        const e2e::RunResult r =
            e2e::checkedRun(scratch.dir(), e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "out.img", "log"),
                            e2e::Limits{row.limit, false});
        if (row.kept == 3) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(fixture::readFile(scratch / "out.img").size(), 4 * record);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        if (row.kept <= 0) {
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::writeError + notCreated);
            EXPECT_FALSE(fs::exists(scratch / "out.img"));
            EXPECT_EQ(r.out, "");
            continue;
        }
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::writeError);
        EXPECT_EQ(r.out, messages::savedNotice);
        const fixture::Bytes out = fixture::readFile(scratch / "out.img");
        EXPECT_EQ(out.size(), static_cast<std::size_t>(row.kept + 1) * record);
        EXPECT_EQ(fixture::getU32(out, fixture::at::recordCount, Order::Big), static_cast<std::uint32_t>(row.kept));
        EXPECT_EQ(fixture::getU32(out, fixture::at::zPixels, Order::Big), static_cast<std::uint32_t>(row.kept));
    }
}

// Nothing can be cleaned up after SIGKILL: the errorLog has its run line, and the output
// claims none of the lines that may or may not be there.
TEST(Signals, KilledOutrightLeavesTheRunLineAndAnOutputClaimingNoLines) {
    for (const Order order : {Order::Big, Order::Little}) {
        SCOPED_TRACE(order == Order::Big ? "big-endian" : "little-endian");
        e2e::Scratch scratch;
        const fixture::RaxisFile frame = e2e::largeFrame(order);
        e2e::writeSparse(scratch / "a.img", frame);
        e2e::writeSparse(scratch / "b.img", frame);
        e2e::StartedProgram program(scratch.dir(), largeRunArgs());
        ASSERT_TRUE(
            waitForGrowth(program, scratch / "out.img", static_cast<std::uintmax_t>(frame.effectiveRecordLength())))
            << "the run ended before its first line: " << e2e::readTextIfAny(scratch / "log");
        ASSERT_EQ(kill(program.pid(), SIGKILL), 0);
        const e2e::RunResult r = program.wait();
        EXPECT_EQ(r.status, 128 + SIGKILL);
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine);
        const fixture::Bytes out = fixture::readFile(scratch / "out.img");
        ASSERT_GE(out.size(), 2048u);
        EXPECT_EQ(fixture::getU32(out, fixture::at::recordCount, order), 0u);
        EXPECT_EQ(fixture::getU32(out, fixture::at::zPixels, order), 0u);
        // The rest of block 1 is already the finished output's.
        EXPECT_EQ(fixture::getU32(out, fixture::at::xPixels, order), static_cast<std::uint32_t>(e2e::largeSide));
        EXPECT_EQ(fixture::getU32(out, fixture::at::recordLength, order),
                  static_cast<std::uint32_t>(frame.effectiveRecordLength()));
        EXPECT_EQ(fixture::bitsFloat(fixture::getU32(out, fixture::at::zCentre, order)), 5000.0f);
    }
}

}  // namespace
