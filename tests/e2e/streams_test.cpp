// Standard streams and an errorLog that cannot take what the run writes: a closed pipe or
// /dev/full on standard output or standard error, an errorLog on /dev/full or at a file
// size limit. The run must end by its own rules all the same, its status telling the
// truth, and notices must reach a reader while the run is still at work.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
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
const std::string& success = messages::success;
const std::string& formatNotice = messages::formatNotice;
const std::string& unwritableLog = messages::errorLogUnwritable;
constexpr std::size_t record = 2048;

// 4 x 3; file 2 in the other header byte order, so the run prints the format notice.
void writePair(const e2e::Scratch& scratch, std::optional<std::size_t> file1Length = std::nullopt) {
    fixture::RaxisFile a;
    a.zCentre = 2.0f;
    a.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    a.length = file1Length;
    a.writeTo(scratch / "a.img");
    fixture::RaxisFile b = a;
    b.length.reset();
    b.headerOrder = Order::Little;
    b.pixelOrder = Order::Little;
    b.writeTo(scratch / "b.img");
}

std::vector<std::string> sumArgs(const std::string& log = "log") {
    return e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "out.img", log);
}

// A descriptor that takes no write: a pipe whose reading end is closed, or /dev/full.
class DeadEnd {
public:
    explicit DeadEnd(bool pipeEnd) {
        if (pipeEnd) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            close(ends[0]);
            fd_ = ends[1];
        } else {
            fd_ = open("/dev/full", O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw std::runtime_error("cannot open /dev/full");
        }
    }
    ~DeadEnd() { close(fd_); }
    DeadEnd(const DeadEnd&) = delete;
    DeadEnd& operator=(const DeadEnd&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

const char* deadEndName(bool pipeEnd) { return pipeEnd ? "closed pipe" : "/dev/full"; }

TEST(Streams, StandardOutputThatTakesNothingChangesNoOutcome) {
    // The same run with standard output as usual gives the bytes the output must have.
    e2e::Scratch reference;
    writePair(reference);
    const e2e::RunResult normal = e2e::checkedRun(reference.dir(), sumArgs());
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(normal.out, formatNotice);
    const fixture::Bytes whole = fixture::readFile(reference / "out.img");

    for (const bool pipeEnd : {true, false}) {
        SCOPED_TRACE(deadEndName(pipeEnd));
        {
            SCOPED_TRACE("a run that succeeds, with the format notice");
            e2e::Scratch scratch;
            writePair(scratch);
            const DeadEnd out(pipeEnd);
            const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), {}, {out.fd(), std::nullopt});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + success);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(fixture::readFile(scratch / "out.img") == whole);
        }
        {
            SCOPED_TRACE("a salvage, with its notice");
            e2e::Scratch scratch;
            writePair(scratch, 3 * record);  // two whole lines
            const DeadEnd out(pipeEnd);
            const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), {}, {out.fd(), std::nullopt});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::tooShort(1));
            EXPECT_EQ(r.err, "");
            const fixture::Bytes kept = fixture::readFile(scratch / "out.img");
            EXPECT_EQ(kept.size(), 3 * record);
            EXPECT_EQ(fixture::getU32(kept, fixture::at::recordCount, Order::Big), 2u);
        }
    }
}

TEST(Streams, StandardErrorThatTakesNothingChangesNoOutcome) {
    for (const bool pipeEnd : {true, false}) {
        SCOPED_TRACE(deadEndName(pipeEnd));
        {
            SCOPED_TRACE("a rejected argument list: usage lines on standard error");
            e2e::Scratch scratch;
            writePair(scratch);
            const DeadEnd err(pipeEnd);
            const e2e::RunResult r = e2e::checkedRun(
                scratch.dir(), e2e::tarelArgs("a.img", "x", "b.img", "1", "0", "0", "0", "out.img", "log"), {},
                {std::nullopt, err.fd()});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::invalid);
            EXPECT_EQ(r.out, formatNotice);
            EXPECT_FALSE(fs::exists(scratch / "out.img"));
        }
        {
            SCOPED_TRACE("a wrong number of arguments: the only word is on standard error");
            e2e::Scratch scratch;
            std::vector<std::string> nine = sumArgs();
            nine.pop_back();
            const DeadEnd err(pipeEnd);
            const e2e::RunResult r = e2e::checkedRun(scratch.dir(), nine, {}, {std::nullopt, err.fd()});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
        }
    }
}

// A standard stream closed at the start must not lend its descriptor to a file the run
// opens: what was meant for it is lost, and the errorLog and the output hold only their own.
TEST(Streams, ClosedStandardStreamsLendNoFileTheirDescriptor) {
    e2e::Scratch reference;
    writePair(reference);
    ASSERT_EQ(e2e::checkedRun(reference.dir(), sumArgs()).status, 0);
    const fixture::Bytes whole = fixture::readFile(reference / "out.img");
    const e2e::StandardStreams closedOut{e2e::closedStream, std::nullopt}, closedErr{std::nullopt, e2e::closedStream},
        allClosed{e2e::closedStream, e2e::closedStream, true};
    for (const e2e::StandardStreams& streams : {closedOut, closedErr, allClosed}) {
        SCOPED_TRACE(std::string(streams.out ? "stdout closed " : "") + (streams.err ? "stderr closed " : "") +
                     (streams.inputClosed ? "stdin closed" : ""));
        {
            SCOPED_TRACE("a run that succeeds, with the format notice");
            e2e::Scratch scratch;
            writePair(scratch);
            const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), {}, streams);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + success);
            EXPECT_TRUE(fixture::readFile(scratch / "out.img") == whole);
        }
        {
            SCOPED_TRACE("a salvage, with its notice");
            e2e::Scratch scratch;
            writePair(scratch, 3 * record);
            const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), {}, streams);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::tooShort(1));
            EXPECT_EQ(fixture::readFile(scratch / "out.img").size(), 3 * record);
        }
        {
            SCOPED_TRACE("a rejected argument list, with the usage lines");
            e2e::Scratch scratch;
            writePair(scratch);
            const e2e::RunResult r = e2e::checkedRun(
                scratch.dir(), e2e::tarelArgs("a.img", "x", "b.img", "1", "0", "0", "0", "out.img", "log"), {},
                streams);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::invalid);
        }
        {
            // Standard input is /dev/null, as it is when not closed, never the errorLog: this
            // one is long enough to be read as a header.
            SCOPED_TRACE("file 1 named /dev/stdin");
            e2e::Scratch scratch;
            writePair(scratch);
            std::string earlier;
            while (earlier.size() < record) earlier += messages::runLine("x.img", "y.img") + success;
            fixture::writeFile(scratch / "log", fixture::Bytes(earlier.begin(), earlier.end()));
            const e2e::RunResult r = e2e::checkedRun(
                scratch.dir(), e2e::tarelArgs("/dev/stdin", "1", "b.img", "1", "0", "0", "0", "out.img", "log"), {},
                streams);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(e2e::readText(scratch / "log"),
                      earlier + messages::runLine("/dev/stdin", "b.img") + messages::readError(1));
            EXPECT_FALSE(fs::exists(scratch / "out.img"));
        }
        {
            // A closed standard output is /dev/null by then, which takes the text.
            SCOPED_TRACE("--version");
            e2e::Scratch scratch;
            const e2e::RunResult r = e2e::runProgram(scratch.dir(), {"--version"}, {}, streams);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, streams.out ? "" : std::string("tarel ") + TAREL_EXPECTED_VERSION + "\n");
            EXPECT_TRUE(fs::is_empty(scratch.dir()));
        }
    }
}

// A file size limit just past the run line: the failure message meets it part-way, and
// however the C library reports that (at the line or only at the close), it is a log that
// could not take the run's report.
TEST(Streams, ErrorLogThatFillsUpOnTheFirstMessageIsReported) {
    e2e::Scratch scratch;
    writePair(scratch);
    fs::remove(scratch / "a.img");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const e2e::RunResult r =
        e2e::checkedRun(scratch.dir(), sumArgs(), e2e::Limits{runLine.size() + 2}, {std::nullopt, ends[1]});
    close(ends[1]);
    char text[256];
    const ssize_t n = read(ends[0], text, sizeof text);
    close(ends[0]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0), unwritableLog);
    EXPECT_EQ(e2e::readText(scratch / "log"), runLine + " U");
}

// Standard output read while the run works: the format notice comes before the first line
// of a large run, so the test can still stop the run once it has read it.
TEST(Streams, NoticeArrivesWhileTheRunIsStillAtWork) {
    e2e::Scratch scratch;
    e2e::writeSparse(scratch / "a.img", e2e::largeFrame(Order::Big));
    e2e::writeSparse(scratch / "b.img", e2e::largeFrame(Order::Little));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    e2e::StartedProgram program(scratch.dir(),
                                e2e::tarelArgs("a.img", "0.8", "b.img", "-1.3", "1", "1", "5", "out.img", "log"), {},
                                {ends[1], std::nullopt});
    close(ends[1]);
    std::string notice;
    char chunk[256];
    while (notice.size() < formatNotice.size()) {
        const ssize_t n = read(ends[0], chunk, sizeof chunk);
        if (n <= 0) break;
        notice.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(notice, formatNotice);
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    const e2e::RunResult r = program.wait();
    close(ends[0]);
    EXPECT_EQ(r.status, 1) << "the notice came only once the run was over";
    // Stopped before or after its output was created: the removal line only after.
    const std::string log = e2e::readText(scratch / "log");
    EXPECT_TRUE(log == runLine + messages::interrupted || log == runLine + messages::interrupted + messages::removed)
        << log;
    EXPECT_FALSE(fs::exists(scratch / "out.img"));
}

TEST(Streams, ErrorLogThatCannotTakeTheRunLineEndsTheRunBeforeAnyWork) {
    e2e::Scratch scratch;
    writePair(scratch);
    const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs("/dev/full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unwritableLog);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(scratch / "out.img"));
}

// The errorLog takes the run line and fills up before the success line (a file size limit
// that the output just fits): the run reports it and ends with status 1, leaving the
// complete output.
TEST(Streams, ErrorLogThatCannotTakeTheSuccessLineIsReportedOnStandardError) {
    e2e::Scratch scratch;
    writePair(scratch);
    const std::uint64_t limit = 4 * record;  // the whole output
    fixture::writeFile(scratch / "log", fixture::Bytes(limit - runLine.size() - 10, '.'));
    const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), e2e::Limits{limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unwritableLog);
    EXPECT_EQ(r.out, formatNotice);
    EXPECT_EQ(fixture::readFile(scratch / "out.img").size(), 4 * record);
}

}  // namespace
