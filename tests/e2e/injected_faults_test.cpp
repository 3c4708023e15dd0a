// Failures that a real run meets only on a sick system: a write or a close that loses
// data, a seek or truncation the system refuses, memory that runs out. The test build
// tarel_faulty fails the n-th call of one function (support/fault_injection.cpp); each
// case checks what the user is told and what is left on disk, and checkedFaultyRun the
// invariants of every run.
//
// The counts follow the calls the program makes today, for two 4 x 3 inputs of 2048-byte
// records (so the header record has no zero tail to write) and c1 = c2 = 1:
//   fwrite  the header record's block 1 and block 2 (1, 2), then block 1 rewritten (3),
//           with the real line count after the last line or with the kept count in a salvage;
//   write   the output's lines, gathered in one buffer: all three leave in one write (1),
//           after the last line or before a salvage;
//   fclose  file 1 and file 2 (1, 2), then the output (3), whether after the last line or
//           in a salvage; the errorLog last;
//   fseeko  file 1 and file 2 at their opening, where each input finds out whether it can
//           go back (1, 2; a failure there only makes it read as a pipe), file 1 to its
//           first line (3), file 2 to its first needed line (4), the output to its start
//           for the rewrite of block 1 (5);
//   ftruncate  only in a salvage;
//   new[]   the header record's zero buffer (1), the output's line buffer (2), file 1's
//           line buffer before line 0 where its records are longer than output lines (3;
//           other records are read straight into the output's lines), file 2's line buffer
//           before the first line that has partners in file 2 (3 or 4).
// When the program comes to make other calls, the counts here move with them; the
// expectations stay.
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
    std::string fault;
    std::optional<std::size_t> file1Length;  // file 1 cut short here
    std::string dz;
    std::string log;  // after the run line
    int linesKept;    // -1: no output is left; height: the whole output
    int height = 3;
    std::optional<std::int32_t> record1 = std::nullopt;  // file 1's record length, if not that of the output
};

TEST(InjectedFaults, WhatIsReportedAndWhatIsLeft) {
    // Cut after two whole lines: the read of line 2 fails and the two lines are salvaged,
    // unless the salvage itself fails.
    const std::size_t twoLines = 3 * record;
    const Row rows[] = {
        {.what = "a fault never reached",
         .fault = "fclose:1000",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = success,
         .linesKept = 3},
        {.what = "the output's close after the last line",
         .fault = "fclose:3",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = writeError + notCreated,
         .linesKept = -1},
        // A plain input seeks only past the block it holds: file 2 here from line 150 on.
        {.what = "the seek of file 2 past its first block",
         .fault = "lseek:1",
         .file1Length = std::nullopt,
         .dz = "150",
         .log = messages::readError(2) + notCreated,
         .linesKept = -1,
         .height = 200},
        {.what = "the header record's zero buffer",
         .fault = "new[]:1",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = noMemory + notCreated,
         .linesKept = -1},
        {.what = "the output's line buffer",
         .fault = "new[]:2",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = noMemory + notCreated,
         .linesKept = -1},
        {.what = "file 1's line buffer",
         .fault = "new[]:3",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = noMemory + notCreated,
         .linesKept = -1,
         .record1 = 4096},
        {.what = "file 2's line buffer at line 0",
         .fault = "new[]:3",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = noMemory + notCreated,
         .linesKept = -1},
        // With dz -1 line 0 has no partner in file 2: it is made before file 2's buffer is
        // needed, and written out before the salvage.
        {.what = "file 2's line buffer after a line",
         .fault = "new[]:3",
         .file1Length = std::nullopt,
         .dz = "-1",
         .log = noMemory,
         .linesKept = 1},
        {.what = "the lines' write",
         .fault = "write:1",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = writeError + notCreated,
         .linesKept = -1},
        {.what = "a write past the lines' one write",
         .fault = "write:2",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = success,
         .linesKept = 3},
        {.what = "the lines' write taking one byte, the rest in the next",
         .fault = "shortwrite:1",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = success,
         .linesKept = 3},
        {.what = "the lines' write taking nothing",
         .fault = "zerowrite:1",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = writeError + notCreated,
         .linesKept = -1},
        // 200 lines leave in two writes: up to 256 KiB into the file (127 lines after the
        // header record), then the other 73.
        {.what = "the first of two writes of the lines",
         .fault = "write:1",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = writeError + notCreated,
         .linesKept = -1,
         .height = 200},
        {.what = "the last of two writes of the lines",
         .fault = "write:2",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = writeError,
         .linesKept = 127,
         .height = 200},
        {.what = "the header rewrite after the last line",
         .fault = "fwrite:3",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = writeError + notCreated,
         .linesKept = -1},
        {.what = "the seek back to the header after the last line",
         .fault = "fseeko:3",
         .file1Length = std::nullopt,
         .dz = "0",
         .log = writeError + notCreated,
         .linesKept = -1},
        {.what = "no fault in a salvage",
         .fault = "fclose:1000",
         .file1Length = twoLines,
         .dz = "0",
         .log = short1,
         .linesKept = 2},
        // The lines made before the short read cannot be written: that is what is reported.
        {.what = "the write of the lines before a salvage",
         .fault = "write:1",
         .file1Length = twoLines,
         .dz = "0",
         .log = writeError + notCreated,
         .linesKept = -1},
        {.what = "the salvage's truncation",
         .fault = "ftruncate:1",
         .file1Length = twoLines,
         .dz = "0",
         .log = short1 + writeError + notCreated,
         .linesKept = -1},
        {.what = "the salvage's seek to the header",
         .fault = "fseeko:3",
         .file1Length = twoLines,
         .dz = "0",
         .log = short1 + writeError + notCreated,
         .linesKept = -1},
        {.what = "the salvage's header rewrite",
         .fault = "fwrite:3",
         .file1Length = twoLines,
         .dz = "0",
         .log = short1 + writeError + notCreated,
         .linesKept = -1},
        {.what = "the salvage's close",
         .fault = "fclose:3",
         .file1Length = twoLines,
         .dz = "0",
         .log = short1 + writeError + notCreated,
         .linesKept = -1},
    };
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
        if (row.linesKept < 0) {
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
