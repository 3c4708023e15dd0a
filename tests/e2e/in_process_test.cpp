// The run fuzz target calls tarel::runTarel in its own process, many runs one after another,
// and what it finds holds for the program only if the two behave alike. Here one table of
// runs, one of each way a run ends, goes both ways: as the built program and in this
// process, in the same order, so a run that leaves state behind for the next shows too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Order;
using fixture::RaxisFile;

RaxisFile image(std::uint16_t scale) {
    RaxisFile f;
    for (std::uint16_t i = 0; i < 12; ++i) f.pixels.push_back(static_cast<std::uint16_t>(scale * i + 1));
    return f;
}

void inputs(const fs::path& dir) {
    image(10).writeTo(dir / "a.img");
    image(1).writeTo(dir / "b.img");
}

std::vector<std::string> call(const std::string& c1, const std::string& dx, const std::string& output = "c.img",
                              const std::string& log = "log") {
    return e2e::tarelArgs("a.img", c1, "b.img", "1", dx, "0", "0", output, log);
}

struct Row {
    const char* name = "";
    void (*make)(const fs::path& dir) = inputs;
    std::vector<std::string> args = call("1", "0");
};

// What a run leaves behind besides its streams.
struct Outcome {
    e2e::RunResult run;
    std::string log, output;
};

Outcome outcome(const e2e::RunResult& run, const fs::path& dir) {
    return {run, e2e::readTextIfAny(dir / "log"), e2e::readTextIfAny(dir / "c.img")};
}

TEST(InProcess, RunsAsTheProgramDoes) {
    const Row rows[] = {
        {.name = "success"},
        {.name = "different formats",
         .make =
             [](const fs::path& d) {
                 inputs(d);
                 RaxisFile f = image(1);
                 f.headerOrder = Order::Little;
                 f.rato = 2.0f;
                 f.writeTo(d / "b.img");
             }},
        {.name = "auto offsets",
         .args = e2e::tarelArgs("a.img", "1", "b.img", "1", "auto", "auto", "0", "c.img", "log")},
        {.name = "salvaged after a short file 2",
         .make =
             [](const fs::path& d) {
                 inputs(d);
                 RaxisFile f = image(1);
                 f.length = 3 * 2048;
                 f.writeTo(d / "b.img");
             }},
        {.name = "output removed after a short file 1",
         .make =
             [](const fs::path& d) {
                 inputs(d);
                 RaxisFile f = image(10);
                 f.length = 2048 + 100;
                 f.writeTo(d / "a.img");
             }},
        {.name = "missing file 2", .make = [](const fs::path& d) { image(10).writeTo(d / "a.img"); }},
        {.name = "bad format of file 1",
         .make =
             [](const fs::path& d) {
                 inputs(d);
                 RaxisFile f = image(10);
                 f.rato = 0.5f;
                 f.writeTo(d / "a.img");
             }},
        {.name = "rejected coefficient", .args = call("x1", "0")},
        {.name = "no overlap", .args = call("1", "4")},
        {.name = "nine arguments", .args = {"-rax", "a.img", "1", "b.img", "1", "0", "0", "0", "c.img"}},
        {.name = "errorLog in a missing directory", .args = call("1", "0", "c.img", "missing/log")},
        {.name = "existing output",
         .make =
             [](const fs::path& d) {
                 inputs(d);
                 fixture::writeFile(d / "c.img", {1, 2, 3});
             }},
        {.name = "existing errorLog",
         .make =
             [](const fs::path& d) {
                 inputs(d);
                 fixture::writeFile(d / "log", {'o', 'l', 'd', '\n'});
             }},
        {.name = "success again"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The output is stamped with the day; across midnight the two runs may differ by it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string dayBefore = e2e::todayStamp();
            e2e::Scratch asProgram, inProcess;
            row.make(asProgram.dir());
            row.make(inProcess.dir());
            const Outcome program = outcome(e2e::checkedRun(asProgram.dir(), row.args), asProgram.dir());
            const Outcome here = outcome(e2e::runInProcess(inProcess.dir(), row.args), inProcess.dir());
            if (e2e::todayStamp() != dayBefore) continue;
            EXPECT_EQ(here.run.status, program.run.status);
            EXPECT_EQ(here.run.out, program.run.out);
            EXPECT_EQ(here.run.err, program.run.err);
            EXPECT_EQ(here.log, program.log);
            EXPECT_TRUE(here.output == program.output) << "output files differ";
            EXPECT_EQ(fs::exists(inProcess / "c.img"), fs::exists(asProgram / "c.img"));
            break;
        }
    }
}

}  // namespace
