// The run as its caller sees it: which argument lists are refused and where that is said,
// what the errorLog holds after each kind of ending, the order in which the inputs are
// opened and judged, and the notice for inputs of different formats.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_harness.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Order;
using fixture::RaxisFile;

// Built from the same two names that call passes, so it fits the rows that run on a.img and b.img.
// Tests with other input names build their own line.
const std::string runLine = messages::runLine("a.img", "b.img");
using messages::formatNotice;
using messages::invalid;
using messages::success;
using messages::usage;
// An ordered comparison with a NaN is false, so a range check written as "below the minimum or
// above the maximum" would let one through. The rows that use it pin down that such a header is
// refused.
const float nan = std::numeric_limits<float>::quiet_NaN();

using Edit = std::function<void(RaxisFile&)>;
// Changes nothing but is a callable function, so runRows still writes the file. That is what sets
// it apart from absent.
const Edit asIs = [](RaxisFile&) {};
// An empty std::function: it converts to false, which is how runRows and the File2 test know not
// to write the file. It must be tested before it is called, as calling it throws
// std::bad_function_call.
const Edit absent = nullptr;

// File 1 is 4 x 3 holding 100 + i at index i; file 2 is 4 x 3 holding i, or 6 x 5 with wide.
RaxisFile file1Image() {
    // Starting at 100 keeps file 1's share of a sum apart from file 2's, which stays below 100. A
    // result of 106, for example, can be read as index 0 of file 1 plus index 6 of file 2.
    RaxisFile f;
    for (std::uint16_t i = 0; i < 12; ++i) f.pixels.push_back(static_cast<std::uint16_t>(100 + i));
    return f;
}

RaxisFile file2Image() {
    RaxisFile f;
    for (std::uint16_t i = 0; i < 12; ++i) f.pixels.push_back(i);
    return f;
}

// The 12 values of the 4 x 3 image have to go first, or the new ones would be appended behind
// them. With six to a line, index 6z + x holds its own number, so (0, 4) holds 24 and (5, 0) holds
// 5.
const Edit wide = [](RaxisFile& f) {
    f.xPixels = 6;
    f.zPixels = 5;
    f.pixels.clear();
    for (std::uint16_t i = 0; i < 30; ++i) f.pixels.push_back(i);
};

// The header fields and pixels stay as they were and go on describing a full image, so the file is
// shorter than its own header promises. The length is captured by value because the edit runs long
// after this call has returned.
Edit cutTo(std::size_t length) {
    return [length](RaxisFile& f) { f.length = length; };
}

// The edits run in the order given, so where both set one field the second wins. Neither may be
// absent, since both are called without a test.
Edit both(Edit first, Edit second) {
    return [first, second](RaxisFile& f) {
        first(f);
        second(f);
    };
}

// The numbers are passed as text, so that a row can hand over malformed ones such as "2abc" or an
// empty string. The file names are relative and are looked up in the scratch directory of the run.
std::vector<std::string> call(const std::string& c1, const std::string& c2, const std::string& dx,
                              const std::string& dz, const std::string& pad, const std::string& log = "log") {
    return e2e::tarelArgs("a.img", c1, "b.img", c2, dx, dz, pad, "c.img", log);
}

// Ten arguments, the pad at index 7 and the errorLog last; the refusal tests below edit the list
// by these positions. With weights 1 and 1, no shift and no pad, output (1, 0) is 101 + 1 = 102.
const std::vector<std::string> plain = call("1", "1", "0", "0", "0");

// One stored output value, for runs that succeed; the contents are tested elsewhere.
struct Probe {
    // Both count from 0 in file 1's image, which is also the output's.
    int x, z;
    std::uint16_t value;
    // The output's pixels are in file 1's pixel order, so a row that makes file 1 little-endian
    // has to say so here.
    Order order = Order::Big;
};

// Rows are written with designated initializers, which must follow the order of these members. A
// member left out takes its default, so a bare row is a run on two unchanged inputs with the plain
// arguments.
struct Row {
    std::string name = {};
    std::vector<std::string> args = plain;
    Edit file1 = asIs;  // absent: the file does not exist
    Edit file2 = asIs;
    // Without a value no log exists before the run. An empty string is different: it creates an
    // empty log file.
    std::optional<std::string> logBefore = {};
    // Has no default of its own, so a row that leaves it out expects 0, a successful run.
    int status;
    // Compared in full, so a row that names neither also demands that the run prints nothing.
    std::string out = {}, err = {};
    std::optional<std::string> log = {};  // nullopt: no errorLog afterwards
    std::optional<Probe> probe = {};      // nullopt: no output afterwards
    // Must agree with the last argument in args. It is not taken from there, so a row that passes
    // another log name has to set both.
    std::string logName = "log";
};

// Each row gets its own scratch directory, so no input, log or output of one row can reach the
// next. Inputs and any earlier log are written first, then comes the run, then the checks on
// status, both streams, log and output.
void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::Scratch scratch;
        if (row.file1) {
            RaxisFile f = file1Image();
            row.file1(f);
            f.writeTo(scratch / "a.img");
        }
        if (row.file2) {
            RaxisFile f = file2Image();
            row.file2(f);
            f.writeTo(scratch / "b.img");
        }
        if (row.logBefore)
            fixture::writeFile(scratch / row.logName, fixture::Bytes(row.logBefore->begin(), row.logBefore->end()));
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        if (row.log)
            EXPECT_EQ(e2e::readTextIfAny(scratch / row.logName), *row.log);
        else
            EXPECT_FALSE(fs::exists(scratch / row.logName));
        // A row without a probe also claims that the run left no output file at all, which is how
        // the failing rows show that nothing half-written stays behind.
        if (!row.probe) {
            EXPECT_FALSE(fs::exists(scratch / "c.img"));
            continue;
        }
        const fixture::Bytes out = fixture::readFile(scratch / "c.img");
        // Guards the read below against a short file. ASSERT_EQ returns from this function, so a
        // wrong size also ends the rows that follow. The size is fixed because no row with a probe
        // changes file 1's 4 x 3 shape.
        ASSERT_EQ(out.size(), 4u * 2048);  // file 1's header record and its three lines
        const Probe& p = *row.probe;
        // The header takes the first 2048 bytes and line z starts at 2048 * (z + 1), two bytes to
        // a pixel. Output (1, 2) is therefore at 3 * 2048 + 2 = 6146.
        EXPECT_EQ(fixture::getU16(out, 2048 * (p.z + 1) + 2 * p.x, p.order), p.value);
    }
}

// These faults are found before a log is open, so the message goes to standard error. Most kinds
// are run twice, without a log and with one: the first must not create it, the second must not add
// a byte to it.
TEST(RunDriver, RefusalsBeforeTheErrorLogLeaveItAlone) {
    std::vector<std::string> nine = plain;
    nine.erase(nine.begin() + 7);  // the pad: "log" stays last
    std::vector<std::string> eleven = plain;
    // The extra argument repeats the log's name, so that the last argument still names the log, as
    // in the list of nine.
    eleven.push_back("log");
    std::vector<std::string> upper = plain;
    // The first argument has to match exactly: neither other letter case nor a missing dash is
    // accepted.
    upper[0] = "-RAX";
    std::vector<std::string> bare = plain;
    bare[0] = "rax";
    const std::string earlier = "earlier run\n";
    runRows({
        {.name = "no arguments", .args = {}, .status = 1, .err = invalid},
        {.name = "nine arguments", .args = nine, .status = 1, .err = invalid},
        {.name = "nine arguments, existing log",
         .args = nine,
         .logBefore = earlier,
         .status = 1,
         .err = invalid,
         .log = earlier},
        {.name = "eleven arguments", .args = eleven, .status = 1, .err = invalid},
        {.name = "eleven arguments, existing log",
         .args = eleven,
         .logBefore = earlier,
         .status = 1,
         .err = invalid,
         .log = earlier},
        {.name = "-RAX", .args = upper, .status = 1, .err = invalid},
        {.name = "-RAX, existing log",
         .args = upper,
         .logBefore = earlier,
         .status = 1,
         .err = invalid,
         .log = earlier},
        {.name = "rax", .args = bare, .logBefore = earlier, .status = 1, .err = invalid, .log = earlier},
        {.name = "errorLog in a missing directory",
         .args = call("1", "1", "0", "0", "0", "missing/log"),
         .status = 1,
         .err = messages::errorLogRefused,
         .logName = "missing/log"},
    });
}

// The order is: open, read, format and rato of file 1, the same four for file 2, then the pixel
// sizes, then the arguments. A row with two faults expects the message of the earlier one, so
// moving a check shows up here.
TEST(RunDriver, InputsAreOpenedReadAndJudgedInOrder) {
    const std::string open1 = messages::openFailed(1), open2 = messages::openFailed(2);
    const std::string read1 = messages::readError(1), read2 = messages::readError(2);
    const std::string format1 = messages::formatError(1), format2 = messages::formatError(2);
    const std::string rato1 = messages::ratoError(1), rato2 = messages::ratoError(2);
    using messages::pixelSize;
    const Edit noLines = [](RaxisFile& f) { f.zPixels = 0; };
    // Too wide: only the header record exists, which is all that is read before the rejection.
    const Edit tooWide = [](RaxisFile& f) {
        f.xPixels = 10001;
        f.length = 2048;
    };
    // This value and the next lie on either side of the accepted range, which runs from 1 to
    // 32768.
    const Edit ratoHalf = [](RaxisFile& f) { f.rato = 0.5f; };
    const Edit ratoHigh = [](RaxisFile& f) { f.rato = 32769.0f; };
    const Edit ratoNan = [](RaxisFile& f) { f.rato = nan; };
    // Only file 2 is edited with this and the next, so file 1 keeps the fixture's sizes and the
    // two disagree in one direction at a time.
    const Edit otherXSize = [](RaxisFile& f) { f.xPixelSize = 0.1000001f; };
    const Edit otherZSize = [](RaxisFile& f) { f.zPixelSize = 0.05f; };
    // This list would be refused if both headers passed. Paired with a fault in file 2, it shows
    // that the header's message wins.
    const std::vector<std::string> badCoefficient = call("x", "1", "0", "0", "0");
    // The message goes to the log after the run line, and err keeps its empty default: failures
    // over the inputs print nothing, unlike the rejected arguments in the next test.
    auto fails = [&](std::string name, std::vector<std::string> args, Edit f1, Edit f2, std::string message) {
        return Row{.name = std::move(name),
                   .args = std::move(args),
                   .file1 = f1,
                   .file2 = f2,
                   .status = 1,
                   .log = runLine + message};
    };
    runRows({
        fails("missing file 1", plain, absent, asIs, open1),
        fails("file 1 of 1023 bytes", plain, cutTo(1023), asIs, read1),
        fails("file 1 of 1500 bytes", plain, cutTo(1500), asIs, read1),
        fails("file 1 empty", plain, cutTo(0), asIs, read1),
        fails("file 1 of no lines", plain, noLines, asIs, format1),
        fails("file 1 too wide", plain, tooWide, asIs, format1),
        fails("file 1 rato below 1", plain, ratoHalf, asIs, rato1),
        fails("file 1 rato not a number", plain, ratoNan, asIs, rato1),
        // File 2 is not looked at before file 1 has passed.
        fails("missing file 1 and file 2", plain, absent, absent, open1),
        fails("short file 1, missing file 2", plain, cutTo(1500), absent, read1),
        fails("bad format of file 1, missing file 2", plain, noLines, absent, format1),
        fails("bad rato of file 1, bad format of file 2", plain, ratoHigh, noLines, rato1),
        fails("missing file 2", plain, asIs, absent, open2),
        fails("file 2 of 1500 bytes", plain, asIs, cutTo(1500), read2),
        fails("file 2 of 1024 bytes", plain, asIs, cutTo(1024), read2),
        fails("file 2 of no lines", plain, asIs, noLines, format2),
        fails("file 2 too wide", plain, asIs, tooWide, format2),
        fails("file 2 rato above 32768", plain, asIs, ratoHigh, rato2),
        fails("file 2 rato not a number", plain, asIs, ratoNan, rato2),
        fails("bad format of file 2 before its rato", plain, asIs, both(noLines, ratoNan), format2),
        fails("pixel size in x differs", plain, asIs, otherXSize, pixelSize),
        fails("pixel size in z differs", plain, asIs, otherZSize, pixelSize),
        // The arguments are judged only after both headers.
        fails("bad coefficient, missing file 2", badCoefficient, asIs, absent, open2),
        fails("bad coefficient, short file 2", badCoefficient, asIs, cutTo(1500), read2),
        fails("bad coefficient, bad rato of file 2", badCoefficient, asIs, ratoNan, rato2),
        fails("bad coefficient, pixel sizes differ", badCoefficient, asIs, otherXSize, pixelSize),
        fails(
            "auto offsets, bad centre, pixel sizes differ", call("1", "1", "auto", "auto", "0"),
            [](RaxisFile& f) { f.xCentre = -1.0f; }, otherZSize, pixelSize),
    });
}

// By now the log is open, so the refusal is recorded there and the usage text goes to standard
// error. With the wide file 2 the accepted offsets run from -3 to 5 in x and from -2 to 4 in z;
// the rows step one past each end, and the next test runs the ends themselves.
TEST(RunDriver, RejectedArgumentListsAreLoggedAndExplained) {
    auto rejected = [](std::string name, std::vector<std::string> args, Edit f2 = asIs) {
        return Row{.name = std::move(name),
                   .args = std::move(args),
                   .file2 = f2,
                   .status = 1,
                   .err = usage,
                   .log = runLine + invalid};
    };
    runRows({
        rejected("coefficient 1 begins with a letter", call("a1", "1", "0", "0", "0")),
        rejected("coefficient 2 begins with a tab", call("1", "\t1", "0", "0", "0")),
        rejected("empty coefficient 1", call("", "1", "0", "0", "0")),
        rejected("pad of blanks", call("1", "1", "0", "0", "   ")),
        rejected("pad is a word", call("1", "1", "0", "0", "none")),
        rejected("auto with a number", call("1", "1", "auto", "0", "0")),
        rejected("a number with auto", call("1", "1", "0", "auto", "0")),
        rejected("AUTO", call("1", "1", "AUTO", "AUTO", "0")),
        rejected("auto with a bad coefficient", call("1", "inf", "auto", "auto", "0")),
        // File 1 is 4 x 3, file 2 6 x 5: one step past each bound leaves no overlap.
        rejected("x offset at file 2's width", call("1", "1", "6", "0", "0"), wide),
        rejected("x offset at minus file 1's width", call("1", "1", "-4", "0", "0"), wide),
        rejected("z offset at file 2's height", call("1", "1", "0", "5", "0"), wide),
        rejected("z offset at minus file 1's height", call("1", "1", "0", "-3", "0"), wide),
        rejected("x offset far out", call("1", "1", "99999999999", "0", "0"), wide),
    });
}

// The probes show how text becomes a number. A coefficient may have an exponent, so "1e1" is 10,
// while a pad stops at the first non-digit, so "1e3" is 1. Hexadecimal is not understood: "0x10"
// counts as 0, where strtod would give 16.
TEST(RunDriver, AcceptedArgumentsReachTheSum) {
    auto succeeds = [](std::string name, std::vector<std::string> args, Probe probe, Edit f1 = asIs, Edit f2 = asIs) {
        return Row{.name = std::move(name),
                   .args = std::move(args),
                   .file1 = f1,
                   .file2 = f2,
                   .status = 0,
                   .log = runLine + success,
                   .probe = probe};
    };
    // Output (x, z) = c1 * (100 + 4z + x) + c2 * file 2 (x + dx, z + dz) + pad.
    runRows({
        succeeds("plain difference", call("1", "-1", "0", "0", "0"), {1, 0, 100}),
        succeeds("blanks before a coefficient", call("  2", "1", "0", "0", "0"), {1, 0, 2 * 101 + 1}),
        succeeds("digit then letters", call("2abc", "1", "0", "0", "0"), {1, 0, 2 * 101 + 1}),
        succeeds("lone minus sign as 0", call("1", "-", "0", "0", "0"), {1, 0, 101}),
        succeeds("exponent in a coefficient", call("1", "1e1", "0", "0", "0"), {1, 0, 101 + 10}),
        succeeds("exponent in the pad", call("1", "1", "0", "0", "1e3"), {1, 0, 101 + 1 + 1}),
        succeeds("fraction in the pad", call("1", "1", "0", "0", "12.7"), {1, 0, 101 + 1 + 12}),
        succeeds("fraction in an offset", call("1", "1", "1.9", "0", "0"), {0, 0, 100 + 1}),
        succeeds("comma ends a coefficient", call("1", "1,5", "0", "0", "0"), {1, 0, 101 + 1}),
        succeeds("hexadecimal coefficient as 0", call("0x10", "1", "0", "0", "0"), {1, 0, 1}),
        // Only file 2's line 0 meets file 1 (its line 2); the two lines it lacks are never read.
        succeeds("file 2 short of lines the overlap does not need", call("1", "1", "0", "-2", "0"), {1, 2, 109 + 1},
                 asIs, cutTo(2 * 2048)),
        // Bounds for file 1 of 4 x 3 and file 2 of 6 x 5 (file 2 holds i at index i).
        succeeds("x offset w2 - 1", call("1", "1", "5", "0", "0"), {0, 0, 100 + 5}, asIs, wide),
        succeeds("x offset -(w1 - 1)", call("1", "1", "-3", "0", "0"), {3, 0, 103 + 0}, asIs, wide),
        succeeds("z offset h2 - 1", call("1", "1", "0", "4", "0"), {0, 0, 100 + 24}, asIs, wide),
        succeeds("z offset -(h1 - 1)", call("1", "1", "0", "-2", "0"), {1, 2, 109 + 1}, asIs, wide),
        succeeds("no file 2 term beside the overlap", call("1", "1", "-3", "0", "0"), {0, 0, 100}, asIs, wide),
        // Centres (1, 1) and (2.5, 1.5): offsets 2 and 1.
        succeeds("auto offsets", call("1", "1", "auto", "auto", "0"), {0, 0, 100 + 6}, asIs,
                 [](RaxisFile& f) {
                     // The offset is centre 2 minus centre 1, halves rounded up: 2.5 - 1 = 1.5
                     // gives 2 and 1.5 - 1 = 0.5 gives 1. Output (0, 0) then meets file 2's (2,
                     // 1), index 4 + 2 = 6. Rounding 0.5 to the even 0 would give 102 instead of
                     // 106.
                     f.xCentre = 2.5f;
                     f.zCentre = 1.5f;
                 }),
        // Centres matter only for auto offsets.
        succeeds(
            "explicit offsets, centres outside", call("1", "1", "0", "0", "0"), {1, 0, 102},
            [](RaxisFile& f) { f.xCentre = 99.0f; }, [](RaxisFile& f) { f.zCentre = nan; }),
        // Centres (1, 0) and (1, 2.5) round to z offset 3, file 2's height: no line in
        // common, so file 2, only its 2048-byte header present, is never read past it.
        succeeds(
            "auto offsets past the overlap, file 2 of 2048 bytes", call("1", "1", "auto", "auto", "5"), {1, 0, 101 + 5},
            [](RaxisFile& f) { f.zCentre = 0.0f; },
            [](RaxisFile& f) {
                // Still inside the height of 3, so the centre check passes. An explicit offset
                // equal to file 2's height is rejected, but one that comes from the centres is
                // accepted and leaves file 1 plus the pad: 101 + 5.
                f.zCentre = 2.5f;
                f.length = 2048;
            }),
        // Centres (0, 1) and (3.5, 1) round to x offset 4, file 2's width: lines in
        // common but no column, so no line of file 2 is needed or read either.
        succeeds(
            "auto offsets beside the overlap, file 2 of 2048 bytes", call("1", "1", "auto", "auto", "5"),
            {1, 0, 101 + 5}, [](RaxisFile& f) { f.xCentre = 0.0f; },
            [](RaxisFile& f) {
                f.xCentre = 3.5f;
                // With the header alone present, any attempt to read a line of file 2 would end
                // the run as a read error.
                f.length = 2048;
            }),
    });
}

// The log is opened for appending before anything else: named after an input, it would
// change that input, so it is refused as a log that cannot be opened.
TEST(RunDriver, AnErrorLogNamingAnInputIsRefused) {
    for (const std::string input : {"a.img", "b.img", "./a.img"}) {
        SCOPED_TRACE(input);
        e2e::Scratch scratch;
        file1Image().writeTo(scratch / "a.img");
        file2Image().writeTo(scratch / "b.img");
        const fixture::Bytes before = fixture::readFile(scratch / fs::path(input).filename());
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), call("1", "1", "0", "0", "0", input));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, messages::errorLogRefused);
        EXPECT_EQ(fixture::readFile(scratch / fs::path(input).filename()), before);
        EXPECT_FALSE(fs::exists(scratch / "c.img"));
    }
    // An input that does not exist yet would be created as the log and then read as the input;
    // the log the run created is removed, whatever else exists (the output's name included).
    for (const bool file1Missing : {true, false}) {
        for (const bool outputExists : {false, true}) {
            SCOPED_TRACE(std::string(file1Missing ? "file 1 missing" : "file 2 missing") +
                         (outputExists ? ", the output's name taken" : ""));
            e2e::Scratch scratch;
            (file1Missing ? file2Image() : file1Image()).writeTo(scratch / (file1Missing ? "b.img" : "a.img"));
            if (outputExists) fixture::writeFile(scratch / "c.img", fixture::Bytes{1, 2, 3});
            const std::string log = file1Missing ? "a.img" : "b.img";
            const e2e::RunResult r = e2e::checkedRun(scratch.dir(), call("1", "1", "0", "0", "0", log));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, messages::errorLogRefused);
            EXPECT_FALSE(fs::exists(scratch / log)) << "the log the run created is left behind";
            EXPECT_EQ(fs::exists(scratch / "c.img"), outputExists);
        }
    }
    // Only the inputs count: an output named as an input, and a log named as one of the
    // call's other texts, are judged as any other names.
    const std::string earlier = "earlier run\n";
    runRows({
        {.name = "output named as file 1",
         .args = e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "a.img", "log"),
         .status = 1,
         .log = runLine + messages::outputExists},
        {.name = "output named as file 2",
         .args = e2e::tarelArgs("a.img", "1", "b.img", "1", "0", "0", "0", "b.img", "log"),
         .status = 1,
         .log = runLine + messages::outputExists},
        {.name = "errorLog named as coefficient 1's text",
         .args = call("1", "2", "0", "0", "0", "1"),
         .logBefore = earlier,
         .status = 0,
         .log = earlier + runLine + success,
         .probe = Probe{1, 0, 101 + 2 * 1},
         .logName = "1"},
        {.name = "errorLog named as coefficient 2's text",
         .args = call("1", "2", "0", "0", "0", "2"),
         .logBefore = earlier,
         .status = 0,
         .log = earlier + runLine + success,
         .probe = Probe{1, 0, 101 + 2 * 1},
         .logName = "2"},
    });
}

// A FIFO that is an input and the errorLog as well is refused before anything opens it: an
// open for appending would be a reader of it, and set going whoever waits to write to it.
TEST(RunDriver, AFifoNamedAsAnInputAndTheErrorLogIsNotOpened) {
    for (const std::string input : {"a.img", "b.img"}) {
        SCOPED_TRACE(input);
        e2e::Scratch scratch;
        file1Image().writeTo(scratch / "a.img");
        file2Image().writeTo(scratch / "b.img");
        fs::remove(scratch / input);
        const fs::path fifo = scratch / input;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // A writer, in a process of its own, waiting in its open for a reader to come; killed
        // should the test end before it is let through.
        struct Writer {
            pid_t pid;
            ~Writer() {
                if (pid <= 0) return;
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        } writer{fork()};
        ASSERT_GE(writer.pid, 0);
        if (writer.pid == 0) _exit(open(fifo.c_str(), O_WRONLY) >= 0 ? 0 : 1);
        int status = 0;
        while (!e2e::isAsleep(writer.pid)) {
            ASSERT_EQ(waitpid(writer.pid, &status, WNOHANG), 0) << "the writer ended without waiting";
            std::this_thread::yield();
        }
        const e2e::RunResult r = e2e::checkedRun(scratch.dir(), call("1", "1", "0", "0", "0", input));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, messages::errorLogRefused);
        EXPECT_FALSE(fs::exists(scratch / "c.img"));
        EXPECT_EQ(waitpid(writer.pid, &status, WNOHANG), 0) << "the writer's open went through";
        // Its reader at last, and the writer done.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(reader, 0);
        if (waitpid(writer.pid, &status, 0) == writer.pid) writer.pid = -1;
        if (reader >= 0) close(reader);
    }
}

// A centre c is accepted when 0 <= c < size: 4.0 fails at width 4, while 3.5 and 0.0 pass in the
// tests above. The centre itself is judged, before any rounding into an offset. The refusal is
// written to the log and nothing is printed.
TEST(RunDriver, AutoOffsetsNeedEveryCentreInsideItsImage) {
    auto refused = [](std::string name, Edit f1, Edit f2) {
        return Row{.name = std::move(name),
                   .args = call("1", "1", "auto", "auto", "0"),
                   .file1 = f1,
                   .file2 = f2,
                   .status = 1,
                   .log = runLine + messages::centres};
    };
    runRows({
        refused(
            "x centre of file 1 at its width", [](RaxisFile& f) { f.xCentre = 4.0f; }, asIs),
        refused("z centre of file 2 negative", asIs, [](RaxisFile& f) { f.zCentre = -0.5f; }),
        refused("x centre of file 2 not a number", asIs, [](RaxisFile& f) { f.xCentre = nan; }),
        refused(
            "z centre of file 1 at its height", [](RaxisFile& f) { f.zCentre = 3.0f; }, asIs),
        // Judged against file 2's own width of 6, not file 1's 4.
        refused("x centre of file 2 at its width", asIs, both(wide, [](RaxisFile& f) { f.xCentre = 6.0f; })),
    });
}

// The notice is information and not a failure: the status stays 0, the log ends in success and the
// sum is still right. It appears when header order or rato differ between the files, not when both
// share an unusual one.
TEST(RunDriver, DifferentFormatsAreNoticedOnStandardOutput) {
    auto run = [](std::string name, Edit f1, Edit f2, std::string out, Probe probe) {
        return Row{.name = std::move(name),
                   .file1 = f1,
                   .file2 = f2,
                   .status = 0,
                   .out = std::move(out),
                   .log = runLine + success,
                   .probe = probe};
    };
    // Both orders are set, so when file 1 gets this edit its output is little-endian too and the
    // probe has to read it that way.
    const Edit little = [](RaxisFile& f) {
        f.headerOrder = Order::Little;
        f.pixelOrder = Order::Little;
    };
    const Edit littlePixels = [](RaxisFile& f) { f.pixelOrder = Order::Little; };
    // Pixel values as small as these are unaffected by the rato, so the probes expect 102
    // whichever file carries the 2.
    const Edit rato2 = [](RaxisFile& f) { f.rato = 2.0f; };
    runRows({
        run("file 2 little-endian", asIs, little, formatNotice, {1, 0, 101 + 1}),
        run("file 1 little-endian", little, asIs, formatNotice, {1, 0, 101 + 1, Order::Little}),
        run("rato 1 and 2", asIs, rato2, formatNotice, {1, 0, 101 + 1}),
        run("rato 2 and 1", rato2, asIs, formatNotice, {1, 0, 101 + 1}),
        run("both little-endian", little, little, "", {1, 0, 101 + 1, Order::Little}),
        run("both rato 2", rato2, rato2, "", {1, 0, 101 + 1}),
        // Only the header order counts, not the pixel order.
        run("file 2 pixels little-endian", asIs, littlePixels, "", {1, 0, 101 + 1}),
    });
}

TEST(RunDriver, AnExistingErrorLogIsAppendedTo) {
    // Names other than this run's inputs, so that the old entry cannot be mistaken for the new
    // one.
    const std::string older = messages::runLine("x.img", "y.img") + success;
    // The new run line follows directly on this text: no newline is put in to separate them.
    const std::string unterminated = "no newline at the end";
    runRows({
        {.name = "success after a finished run",
         .logBefore = older,
         .status = 0,
         .log = older + runLine + success,
         .probe = Probe{1, 0, 101 + 1}},
        {.name = "failure after text without a newline",
         .file1 = absent,
         .logBefore = unterminated,
         .status = 1,
         .log = unterminated + runLine + messages::openFailed(1)},
        {.name = "rejected arguments after an empty log",
         .args = call("1", "1", "auto", "1", "0"),
         .logBefore = "",
         .status = 1,
         .err = usage,
         .log = runLine + invalid},
    });
}

// Names of more than 255 characters, through directories as no one name may be that long.
TEST(RunDriver, LongNamesAreHeldWhole) {
    e2e::Scratch scratch;
    // 120 + 1 + 120 + 1 + 40 = 282 characters before any file name, with each directory name well
    // under 255.
    const std::string dir = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(40, 'f');
    fs::create_directories(scratch / dir);
    const std::string name1 = dir + "/first-input-image.img";
    const std::string name2 = dir + "/second-input-image.img";
    const std::string output = dir + "/combined-output-image.img";
    // Makes sure the test still tests something if the names are edited. The first input's path is
    // the shortest, at 304 characters, so the other two are past 255 as well.
    ASSERT_GT(name1.size(), 255u);
    file1Image().writeTo(scratch / name1);
    file2Image().writeTo(scratch / name2);
    const e2e::RunResult r =
        e2e::checkedRun(scratch.dir(), e2e::tarelArgs(name1, "1", name2, "1", "0", "0", "0", output, "log"));
    EXPECT_EQ(r.status, 0) << r.err;
    // The run line repeats both input names, so a name cut short on its way to the log would show
    // here even if the files had been opened properly.
    EXPECT_EQ(e2e::readText(scratch / "log"), messages::runLine(name1, name2) + success);
    const fixture::Bytes out = fixture::readFile(scratch / output);
    ASSERT_EQ(out.size(), 4u * 2048);
    EXPECT_EQ(fixture::getU16(out, 2048 + 2, Order::Big), 101 + 1);
}

// Counts the opens of one file by anyone, this process included.
class OpenWatch {
public:
    // Non-blocking, so that opens() gets an error instead of waiting once the queue is empty. The
    // watched file must already exist. If the watch cannot be set, the descriptor is closed and -1
    // kept, which works() reports.
    explicit OpenWatch(const fs::path& path) : fd_(inotify_init1(IN_NONBLOCK)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool works() const { return fd_ >= 0; }
    // Reading takes the events out of the queue, so a second call counts just the opens since the
    // first, although the method is const.
    int opens() const {
        int count = 0;
        // Aligned for inotify_event because the bytes are read through pointers to that type.
        alignas(inotify_event) char buffer[4096];
        // One read may return several events. Each is a fixed part followed by len bytes of name,
        // so the step to the next event is the sum of the two. The loop ends when read gives 0 or
        // -1.
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event)) +
                                               reinterpret_cast<const inotify_event*>(buffer + at)->len)
                if (reinterpret_cast<const inotify_event*>(buffer + at)->mask & IN_OPEN) ++count;
        return count;
    }

private:
    int fd_;
};

TEST(RunDriver, File2IsOpenedOnlyAfterFile1HasPassed) {
    struct Case {
        std::string name;
        Edit file1;
        // Also decides the expected status: the one case that may open file 2 is the one that
        // succeeds.
        bool opened;
    };
    const Case cases[] = {
        {"file 1 missing", absent, false},
        {"file 1 short", cutTo(1500), false},
        {"file 1 of no lines", [](RaxisFile& f) { f.zPixels = 0; }, false},
        {"file 1 rato 0", [](RaxisFile& f) { f.rato = 0.0f; }, false},
        {"file 1 sound", asIs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Scratch scratch;
        // Outside the run's directory, where the harness's own snapshots do not open it.
        const fs::path second = scratch.dir().parent_path() / "b.img";
        // Written before the watch is set up, so this open is not counted.
        file2Image().writeTo(second);
        if (c.file1) {
            RaxisFile f = file1Image();
            c.file1(f);
            f.writeTo(scratch / "a.img");
        }
        const OpenWatch watch(second);
        // Ends the whole test as skipped, not failed, where the system cannot supply a watch.
        if (!watch.works()) GTEST_SKIP() << "no inotify here: " << std::strerror(errno);
        const e2e::RunResult r = e2e::checkedRun(
            scratch.dir(), e2e::tarelArgs("a.img", "1", "../b.img", "1", "0", "0", "0", "c.img", "log"));
        EXPECT_EQ(r.status, c.opened ? 0 : 1);
        // How often file 2 is opened is left free; what matters is whether it was opened at all. A
        // missing file 2 could not show this, since it leaves no trace when file 1 fails first.
        EXPECT_EQ(watch.opens() > 0, c.opened);
    }
}

}  // namespace
