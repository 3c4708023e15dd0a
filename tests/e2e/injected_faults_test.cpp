// Failures that a real run meets only on a sick system: a write or a close that loses
// data, a seek or truncation the system refuses, memory that runs out. The test build
// tarel_faulty fails the n-th call of one kind on one of the run's files, or the n-th
// nothrow array allocation (support/fault_injection.cpp); each case checks what the user is
// told and what is left on disk, and checkedFaultyRun the invariants of every run.
//
// The calls the program makes on each file, for two 4 x 3 inputs of 2048-byte records (so
// the header record is the two blocks alone) and c1 = c2 = 1:
//   output  write: the header record claiming no lines (1), the lines, gathered in one
//           buffer, all three in one write (2), after the last line or before a salvage,
//           then block 1 rewritten (3) after lseek to its start (1), with the real line count
//           after the last line or with the kept count in a salvage; ftruncate: only in a
//           salvage; close (1) after the last line or in a salvage;
//   file 2  lseek: a plain input's seek past the block it holds, to its first needed line;
//   new[]   the header record's buffer (1), the output's line buffer (2), file 1's line
//           buffer before line 0 where its records are longer than output lines (3; other
//           records are read straight into the output's lines), file 2's line buffer before
//           the first line that has partners in file 2 (3 or 4).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_harness.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Order;

constexpr std::size_t record = 2048;
const std::string runLine = messages::runLine("a.img", "b.img");
const std::string& success = messages::success;
const std::string& notCreated = messages::removed;
const std::string& salvaged = messages::savedNotice;
const std::string& writeError = messages::writeError;
const std::string& noMemory = messages::noMemory;
const std::string short1 = messages::tooShort(1);

// 4 x height; file 1 holds 10 * i, file 2 holds i.
fixture::RaxisFile image(std::uint16_t scale, std::int32_t height) {
    fixture::RaxisFile f;
    f.xPixels = 4;
    f.zPixels = height;
    f.zCentre = 2.0f;
    for (std::int32_t i = 0; i < 4 * height; ++i) f.pixels.push_back(static_cast<std::uint16_t>(scale * i));
    return f;
}

struct Row {
    const char* what;
    const char* fault;                       // TAREL_FAULT
    std::optional<std::size_t> file1Length;  // file 1 cut short here
    const char* dz;
    std::string log;  // after the run line
    int linesKept;    // none, or how many lines the output keeps: height for the whole output
    int height = 3;
    std::optional<std::int32_t> record1 = std::nullopt;  // file 1's record length, if not that of the output
};

constexpr int none = -1;
constexpr std::optional<std::size_t> whole = std::nullopt;
// Cut after two whole lines: the read of line 2 fails and the two lines are salvaged, unless
// the salvage itself fails.
constexpr std::optional<std::size_t> twoLines = 3 * record;

TEST(InjectedFaults, WhatIsReportedAndWhatIsLeft) {
    const std::string readError2 = messages::readError(2);
    // clang-format off
    const Row rows[] = {
        // what                                                       fault                   file 1     dz      log after the run line             lines kept
        {"a fault never reached",                                     "output.write:1000",    whole,     "0",    success,                           3},
        {"the output's close after the last line",                    "output.close:1",       whole,     "0",    writeError + notCreated,           none},
        // A plain input seeks only past the block it holds: file 2 here from line 150 on.
        {"the seek of file 2 past its first block",                   "file2.lseek:1",        whole,     "150",  readError2 + notCreated,           none, 200},
        {"the header record's buffer",                                "new[]:1",              whole,     "0",    noMemory + notCreated,             none},
        {"the output's line buffer",                                  "new[]:2",              whole,     "0",    noMemory + notCreated,             none},
        {"file 1's line buffer",                                      "new[]:3",              whole,     "0",    noMemory + notCreated,             none, 3, 4096},
        {"file 2's line buffer at line 0",                            "new[]:3",              whole,     "0",    noMemory + notCreated,             none},
        // With dz -1 line 0 has no partner in file 2: it is made before file 2's buffer is
        // needed, and written out before the salvage.
        {"file 2's line buffer after a line",                         "new[]:3",              whole,     "-1",   noMemory,                          1},
        {"the header's write",                                        "output.write:1",       whole,     "0",    writeError + notCreated,           none},
        {"the header's write taking one byte, the rest in the next",  "output.shortwrite:1",  whole,     "0",    success,                           3},
        {"the lines' write",                                          "output.write:2",       whole,     "0",    writeError + notCreated,           none},
        {"a write past the header's, the lines' and the rewrite",     "output.write:4",       whole,     "0",    success,                           3},
        {"the lines' write taking one byte, the rest in the next",    "output.shortwrite:2",  whole,     "0",    success,                           3},
        {"the lines' write taking nothing",                           "output.zerowrite:2",   whole,     "0",    writeError + notCreated,           none},
        // 200 lines leave in two writes: up to 256 KiB into the file (127 lines after the
        // header record), then the other 73.
        {"the first of two writes of the lines",                      "output.write:2",       whole,     "0",    writeError + notCreated,           none, 200},
        {"the last of two writes of the lines",                       "output.write:3",       whole,     "0",    writeError,                        127,  200},
        {"the header rewrite after the last line",                    "output.write:3",       whole,     "0",    writeError + notCreated,           none},
        {"the seek back to the header after the last line",           "output.lseek:1",       whole,     "0",    writeError + notCreated,           none},
        {"no fault in a salvage",                                     "output.write:1000",    twoLines,  "0",    short1,                            2},
        // The lines made before the short read cannot be written: that is what is reported.
        {"the write of the lines before a salvage",                   "output.write:2",       twoLines,  "0",    writeError + notCreated,           none},
        {"the salvage's truncation",                                  "output.ftruncate:1",   twoLines,  "0",    short1 + writeError + notCreated,  none},
        {"the salvage's seek to the header",                          "output.lseek:1",       twoLines,  "0",    short1 + writeError + notCreated,  none},
        {"the salvage's header rewrite",                              "output.write:3",       twoLines,  "0",    short1 + writeError + notCreated,  none},
        {"the salvage's close",                                       "output.close:1",       twoLines,  "0",    short1 + writeError + notCreated,  none},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " (TAREL_FAULT=" + row.fault + ")");
        e2e::Scratch scratch;
        fixture::RaxisFile a = image(10, row.height);
        a.length = row.file1Length;
        a.recordLength = row.record1;
        a.writeTo(scratch / "a.img");
        image(1, row.height).writeTo(scratch / "b.img");
        const e2e::RunResult r = e2e::checkedFaultyRun(
            scratch.dir(), e2e::tarelArgs("a.img", "1", "b.img", "1", "0", row.dz, "0", "c.img", "log"), row.fault);
        EXPECT_EQ(r.status, row.linesKept == row.height ? 0 : 1);
        EXPECT_EQ(e2e::readText(scratch / "log"), runLine + row.log);
        EXPECT_EQ(r.err, "");
        const bool isSalvage = row.linesKept >= 0 && row.linesKept < row.height;
        EXPECT_EQ(r.out, isSalvage ? salvaged : "");
        if (row.linesKept == none) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "c.img")));
            continue;
        }
        // A well-formed file of the lines kept, each the sum of the two inputs' values.
        const fixture::Bytes out = fixture::readFile(scratch / "c.img");
        const int kept = row.linesKept;
        const int dz = std::stoi(row.dz);
        ASSERT_EQ(out.size(), (kept + 1) * record);
        EXPECT_EQ(fixture::getU32(out, fixture::at::recordCount, Order::Big), static_cast<std::uint32_t>(kept));
        EXPECT_EQ(fixture::getU32(out, fixture::at::zPixels, Order::Big), static_cast<std::uint32_t>(kept));
        for (int z = 0; z < kept; ++z) {
            for (int x = 0; x < 4; ++x) {
                const bool partner = z + dz >= 0 && z + dz < row.height;
                const int want = 10 * (4 * z + x) + (partner ? 4 * (z + dz) + x : 0);
                EXPECT_EQ(fixture::getU16(out, (z + 1) * record + 2 * x, Order::Big), want)
                    << "line " << z << " value " << x;
            }
        }
    }
}

}  // namespace
