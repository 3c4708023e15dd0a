/*
 * Runs the program once on two small frames weighted 1 and -1, then checks the status, the
 * errorLog, the output's size and its first and last pixels.
 */
#include <gtest/gtest.h>

#include "support/e2e_harness.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

TEST(Smoke, SubtractsAndLogsSuccess) {
    e2e::Scratch scratch;
    fixture::RaxisFile a;
    a.pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    a.writeTo(scratch / "a.img");
    fixture::RaxisFile b = a;
    b.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    b.writeTo(scratch / "b.img");
    const e2e::RunResult r =
        e2e::checkedRun(scratch.dir(), e2e::tarelArgs("a.img", "1", "b.img", "-1", "0", "0", "0", "c.img", "log"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::readText(scratch / "log"), messages::runLine("a.img", "b.img") + messages::success);
    const fixture::Bytes out = fixture::readFile(scratch / "c.img");
    // The header record, then three lines of four pixels, each filling a 2048-byte record.
    ASSERT_EQ(out.size(), 4u * 2048);
    EXPECT_EQ(fixture::getU16(out, 2048, fixture::Order::Big), 9);
    // Byte 6 of the third line starts its fourth 16-bit pixel: 120 - 12 = 108.
    EXPECT_EQ(fixture::getU16(out, 3 * 2048 + 6, fixture::Order::Big), 108);
}

}  // namespace
