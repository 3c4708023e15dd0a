// Faults from outside the program: short inputs, an output that cannot be written whole,
// places that cannot be written or read. Each case checks what the user is told and what
// is left on disk; checkedRun adds the invariants that hold for every run.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "run/output_buffer.hpp"
#include "support/e2e_harness.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Order;

constexpr std::size_t record = 2048;
constexpr int lines = 3;
const std::string runLine = messages::runLine("a.img", "b.img");

// 4 x 3 (or 4 x height), one 2048-byte record a line, zCentre on the last line; file 1
// holds 10 * i, file 2 holds i, so with both coefficients 1 every output value is 11 * i.
fixture::RaxisFile image(std::uint16_t scale, Order order = Order::Big, int height = lines) {
    fixture::RaxisFile f;
    f.headerOrder = order;
    f.pixelOrder = order;
    f.xPixels = 4;
    f.zPixels = height;
    f.zCentre = static_cast<float>(height - 1);
    for (int i = 0; i < 4 * height; ++i) f.pixels.push_back(static_cast<std::uint16_t>(scale * i));
    return f;
}

std::vector<std::string> sumArgs(const std::string& output = "c.img", const std::string& log = "log") {
    return e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", output, log);
}

bool runningAsRoot() { return geteuid() == 0; }

// The output holds exactly `kept` whole lines and says so; zCentre moved inside them.
void expectSalvagedOutput(const fs::path& path, int kept, Order order = Order::Big, int height = lines) {
    const fixture::Bytes out = fixture::readFile(path);
    ASSERT_EQ(out.size(), (kept + 1) * record);
    EXPECT_EQ(fixture::getU32(out, fixture::at::recordCount, order), static_cast<std::uint32_t>(kept));
    EXPECT_EQ(fixture::getU32(out, fixture::at::zPixels, order), static_cast<std::uint32_t>(kept));
    EXPECT_EQ(fixture::getU32(out, fixture::at::recordLength, order), record);
    EXPECT_EQ(fixture::bitsFloat(fixture::getU32(out, fixture::at::zCentre, order)),
              static_cast<float>(kept < height ? kept - 1 : height - 1));
    for (int z = 0; z < kept; ++z)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(fixture::getU16(out, (z + 1) * record + 2 * x, order), 11 * (4 * z + x))
                << "line " << z << " value " << x;
}

TEST(Faults, TruncatedInputSalvagesTheWholeLinesWritten) {
    struct Row {
        std::size_t length;
        int kept;  // lines written before the short read
        int height = lines;
    };
    // Plain inputs are read in blocks of 256 KiB (128 lines): cuts at and inside later blocks.
    constexpr std::size_t block = 256 * 1024;
    const Row rows[] = {
        {.length = record, .kept = 0},
        {.length = record + 1, .kept = 0},
        {.length = 2 * record - 2, .kept = 0},
        {.length = 2 * record, .kept = 1},
        {.length = 2 * record + 7, .kept = 1},
        {.length = 3 * record, .kept = 2},
        {.length = 4 * record - 1, .kept = 2},
        {.length = block, .kept = 127, .height = 300},
        {.length = block + 1, .kept = 127, .height = 300},
        {.length = 2 * block + 5000, .kept = 257, .height = 300},
        {.length = 2 * block + 6144, .kept = 258, .height = 300},
    };
    // The salvage rewrites block 1 in file 1's byte order: both orders, one needing a swap on any host.
    for (const Order order : {Order::Big, Order::Little}) {
        for (int shortFile : {1, 2}) {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(order == Order::Big ? "big-endian" : "little-endian") + " file " +
                             std::to_string(shortFile) + " cut at " + std::to_string(row.length));
                e2e::Scratch scratch;
                fixture::RaxisFile a = image(10, order, row.height), b = image(1, order, row.height);
                (shortFile == 1 ? a : b).length = row.length;
                a.writeTo(scratch / "a.img");
                b.writeTo(scratch / "b.img");
                const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs());
                EXPECT_EQ(r.status, 1);
                const std::string tooShort = messages::tooShort(shortFile);
                if (row.kept == 0) {
                    EXPECT_EQ(e2e::readText(scratch / "log"), runLine + tooShort + messages::removed);
                    EXPECT_FALSE(fs::exists(scratch / "c.img"));
                    EXPECT_EQ(r.out, "");
                } else {
                    EXPECT_EQ(e2e::readText(scratch / "log"), runLine + tooShort);
                    EXPECT_EQ(r.out, messages::savedNotice);
                    expectSalvagedOutput(scratch / "c.img", row.kept, order, row.height);
                }
            }
        }
    }
}

// A file size limit fails the output's writes where a full disk would.
TEST(Faults, OutputThatCannotBeWrittenWholeIsNeverASuccess) {
    struct Row {
        std::uint64_t limit;
        int kept;  // -1: the header record itself could not be written
        std::optional<std::size_t> file1Length = std::nullopt;
    };
    const Row rows[] = {
        {.limit = 500, .kept = -1},
        {.limit = 1000, .kept = -1},
        {.limit = record, .kept = 0},
        {.limit = record + 100, .kept = 0},
        {.limit = 2 * record, .kept = 1},
        {.limit = 2 * record + 1, .kept = 1},
        {.limit = 4 * record - 2, .kept = 2},
        // A failed header ends the run there: file 1's missing lines are never read.
        {.limit = 1000, .kept = -1, .file1Length = record},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("file size limit " + std::to_string(row.limit) +
                     (row.file1Length ? ", file 1 cut at " + std::to_string(*row.file1Length) : ""));
        e2e::Scratch scratch;
        fixture::RaxisFile a = image(10);
        a.length = row.file1Length;
        a.writeTo(scratch / "a.img");
        image(1).writeTo(scratch / "b.img");
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), e2e::Limits{row.limit});
        EXPECT_EQ(r.status, 1);
        if (row.kept <= 0) {
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::writeError + messages::removed);
            EXPECT_FALSE(fs::exists(scratch / "c.img"));
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::writeError);
            EXPECT_EQ(r.out, messages::savedNotice);
            expectSalvagedOutput(scratch / "c.img", row.kept);
        }
    }
    // The limit just fits the whole output: the run succeeds.
    e2e::Scratch scratch;
    image(10).writeTo(scratch / "a.img");
    image(1).writeTo(scratch / "b.img");
    const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), e2e::Limits{4 * record});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::readFile(scratch / "c.img").size(), 4 * record);
}

// Lines leave in writes of many lines each: a write that fails part of the way through
// one keeps the whole lines it got out, and a short input still keeps every line made
// before it; whichever failure comes first in the file is the one reported, as when each
// line left on its own.
TEST(Faults, FailuresPartOfTheWayThroughAWriteOfManyLines) {
    const int perWrite = static_cast<int>(tarel::outputBufferBytes / record);
    const int height = 2 * perWrite + perWrite / 2;  // two full writes and a partial last one
    auto at = [](double line) { return static_cast<std::uint64_t>((1 + line) * record); };  // header first
    struct Row {
        const char* what;
        std::uint64_t limit;  // 0: none
        int shortAt;          // file 1 ends before this line; 0: whole
        int kept;
        bool writeFails;
    };
    const Row rows[] = {
        {.what = "limit inside a line of the second write",
         .limit = at(perWrite + 10.5),
         .shortAt = 0,
         .kept = perWrite + 10,
         .writeFails = true},
        {.what = "limit just past the first write",
         .limit = at(perWrite) + 1,
         .shortAt = 0,
         .kept = perWrite,
         .writeFails = true},
        {.what = "limit at the first write's end",
         .limit = at(perWrite),
         .shortAt = 0,
         .kept = perWrite,
         .writeFails = true},
        {.what = "limit inside the last, partial write",
         .limit = at(height - 3) + 7,
         .shortAt = 0,
         .kept = height - 3,
         .writeFails = true},
        {.what = "limit a byte short of the whole output",
         .limit = at(height) - 1,
         .shortAt = 0,
         .kept = height - 1,
         .writeFails = true},
        {.what = "short input inside the second write",
         .limit = 0,
         .shortAt = perWrite + 5,
         .kept = perWrite + 5,
         .writeFails = false},
        {.what = "short input after a limit that is reached first",
         .limit = at(perWrite + 2.5),
         .shortAt = perWrite + 20,
         .kept = perWrite + 2,
         .writeFails = true},
        {.what = "limit beyond a short input",
         .limit = at(perWrite + 30),
         .shortAt = perWrite + 20,
         .kept = perWrite + 20,
         .writeFails = false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scratch scratch;
        fixture::RaxisFile a = image(10, Order::Big, height);
        if (row.shortAt != 0) a.length = at(row.shortAt);
        a.writeTo(scratch / "a.img");
        image(1, Order::Big, height).writeTo(scratch / "b.img");
        e2e::Limits limits;
        if (row.limit != 0) limits.fileSize = row.limit;
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), limits);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::readText(scratch / "log"),
                  runLine + (row.writeFails ? messages::writeError : messages::tooShort(1)));
        EXPECT_EQ(r.out, messages::savedNotice);
        expectSalvagedOutput(scratch / "c.img", row.kept, Order::Big, height);
    }
}

// The errorLog is already larger than the output, and a file size limit lets it grow by
// less than the run's two lines: the success line cannot reach the log, so the run has not
// succeeded, and standard error says why.
TEST(Faults, ErrorLogThatCannotTakeTheSuccessLine) {
    const std::string& success = messages::success;
    const std::string earlier = std::string(5 * record, '-') + "\n";
    for (const std::size_t room :
         {std::size_t{0}, runLine.size(), runLine.size() + success.size() - 1, runLine.size() + success.size()}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        e2e::Scratch scratch;
        image(10).writeTo(scratch / "a.img");
        image(1).writeTo(scratch / "b.img");
        fixture::writeFile(scratch / "log", fixture::Bytes(earlier.begin(), earlier.end()));
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(), e2e::Limits{earlier.size() + room});
        const bool fits = room == runLine.size() + success.size();
        EXPECT_EQ(r.status, fits ? 0 : 1);
        EXPECT_EQ(e2e::readText(scratch / "log"), earlier + (runLine + success).substr(0, room));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, fits ? "" : messages::errorLogUnwritable);
    }
}

TEST(Faults, OutputThatCannotBeCreated) {
    // A missing directory and a file in place of one stop creation for any user.
    for (const std::string output : {"missing/c.img", "a.img/c.img"}) {
        SCOPED_TRACE(output);
        e2e::Scratch scratch;
        image(10).writeTo(scratch / "a.img");
        image(1).writeTo(scratch / "b.img");
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs(output));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::cannotCreate);
    }
}

TEST(Faults, OutputDirectoryWithoutWritePermission) {
    if (runningAsRoot()) GTEST_SKIP() << "as root permission bits stop nothing; OutputThatCannotBeCreated covers it";
    e2e::Scratch scratch;
    image(10).writeTo(scratch / "a.img");
    image(1).writeTo(scratch / "b.img");
    fs::create_directory(scratch / "ro");
    fs::permissions(scratch / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs("ro/c.img"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::cannotCreate);
    EXPECT_FALSE(fs::exists(scratch / "ro" / "c.img"));
}

// Before the errorLog is open the only report is on standard error, and nothing is created.
void expectErrorLogRefused(const e2e::Scratch& scratch, const std::string& log) {
    const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs("c.img", log));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, messages::errorLogRefused);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(scratch / "c.img"));
}

TEST(Faults, ErrorLogThatCannotBeOpened) {
    for (const std::string log : {"logdir", "missing/log"}) {
        SCOPED_TRACE(log);
        e2e::Scratch scratch;
        image(10).writeTo(scratch / "a.img");
        image(1).writeTo(scratch / "b.img");
        fs::create_directory(scratch / "logdir");
        expectErrorLogRefused(scratch, log);
    }
}

TEST(Faults, ErrorLogWithoutWritePermission) {
    if (runningAsRoot()) GTEST_SKIP() << "as root permission bits stop nothing; ErrorLogThatCannotBeOpened covers it";
    e2e::Scratch scratch;
    image(10).writeTo(scratch / "a.img");
    image(1).writeTo(scratch / "b.img");
    fixture::writeFile(scratch / "log", {'o', 'l', 'd', '\n'});
    fs::permissions(scratch / "log", fs::perms::owner_read);
    expectErrorLogRefused(scratch, "log");
    EXPECT_EQ(e2e::readText(scratch / "log"), "old\n");
}

TEST(Faults, InputThatIsMissingADirectoryOrEmpty) {
    struct Row {
        const char* what = "";
        void (*put)(const fs::path& input) = nullptr;  // in place of the removed input
        std::string (*message)(int file) = nullptr;
    };
    const Row rows[] = {
        {.what = "missing", .put = [](const fs::path&) {}, .message = messages::openFailed},
        {.what = "directory",
         .put = [](const fs::path& p) { fs::create_directory(p); },
         .message = messages::readError},
        {.what = "empty", .put = [](const fs::path& p) { fixture::writeFile(p, {}); }, .message = messages::readError},
        {.what = "half a header",
         .put = [](const fs::path& p) { fixture::writeFile(p, fixture::Bytes(1500, 0)); },
         .message = messages::readError},
    };
    for (int badFile : {1, 2}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + " file " + std::to_string(badFile));
            e2e::Scratch scratch;
            image(10).writeTo(scratch / "a.img");
            image(1).writeTo(scratch / "b.img");
            const fs::path bad = scratch / (badFile == 1 ? "a.img" : "b.img");
            fs::remove(bad);
            row.put(bad);
            const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(e2e::readText(scratch / "log"), runLine + row.message(badFile));
            EXPECT_FALSE(fs::exists(scratch / "c.img"));
        }
    }
}

TEST(Faults, UnreadableInput) {
    if (runningAsRoot()) GTEST_SKIP() << "as root permission bits stop nothing; the missing input covers the message";
    for (int badFile : {1, 2}) {
        SCOPED_TRACE("file " + std::to_string(badFile));
        e2e::Scratch scratch;
        image(10).writeTo(scratch / "a.img");
        image(1).writeTo(scratch / "b.img");
        fs::permissions(scratch / (badFile == 1 ? "a.img" : "b.img"), fs::perms::none);
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), sumArgs());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine + messages::openFailed(badFile));
        EXPECT_FALSE(fs::exists(scratch / "c.img"));
    }
}

}  // namespace
