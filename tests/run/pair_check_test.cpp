// The checks of a pair in the program's order: which refusal comes first when several would
// hold, when the format notice is due, and the plan an accepted pair leads to.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/pair_check.hpp"
#include "testkit/messages.hpp"

namespace {

using tarel::OffsetChoice;
using tarel::PairRefusal;
using RestsOn = PairRefusal::RestsOn;

// A normalised header of 40 x 30 pixels of 0.1 mm, its centre at (20, 10).
raxis::HeaderRecord record() {
    raxis::HeaderRecord r;
    raxis::IpHeader& h = r.header;
    h.xPixels = 40;
    h.zPixels = h.recordCount = 30;
    h.recordLength = 2048;
    h.xPixelSize = h.zPixelSize = 0.1f;
    h.xCentre = 20.0f;
    h.zCentre = 10.0f;
    h.rato = 8.0f;
    return r;
}

raxis::PixelCodec codec(float rato, bool pixelSwap) { return *raxis::choosePixelCodec(rato, pixelSwap); }

TEST(CheckPair, RefusalsAndTheNoticeInTheProgramsOrder) {
    constexpr std::optional<OffsetChoice> refused = std::nullopt;
    constexpr OffsetChoice given{false, 3, -2};
    constexpr OffsetChoice automatic{true, 0, 0};
    struct Row {
        const char* what;
        float pixelSize2;
        bool headerSwap2;
        float rato2;
        bool pixelSwap2;
        float xCentre2;  // outside file 2 (>= 40): the centres are not recorded
        std::optional<OffsetChoice> offsets;
        bool notice;
        std::optional<RestsOn> restsOn;  // none: accepted
        std::string message;
    };
    // clang-format off
    const Row rows[] = {
        // what                                             size 2  swap2  rato2  pixels2  xCentre2  offsets    notice  refusal             message
        {"a pair that passes",                              0.1f,   false, 8.0f,  false,   25.0f,    given,     false,  std::nullopt,       ""},
        {"only the pixel orders differ",                    0.1f,   false, 8.0f,  true,    25.0f,    automatic, false,  std::nullopt,       ""},
        {"pixel sizes first, before the notice",            0.2f,   true,  2.0f,  false,   99.0f,    refused,   false,  RestsOn::Headers,   messages::pixelSize},
        {"header orders differ, the arguments refused",     0.1f,   true,  8.0f,  false,   25.0f,    refused,   true,   RestsOn::Arguments, messages::invalid},
        {"the arguments before the centres",                0.1f,   false, 8.0f,  false,   99.0f,    refused,   false,  RestsOn::Arguments, messages::invalid},
        {"ratos differ, auto without recorded centres",     0.1f,   false, 2.0f,  false,   99.0f,    automatic, true,   RestsOn::Headers,   messages::centres},
        {"given offsets need no recorded centres",          0.1f,   false, 8.0f,  false,   99.0f,    given,     false,  std::nullopt,       ""},
    };
    // clang-format on
    const raxis::HeaderRecord record1 = record();
    const raxis::PixelCodec codec1 = codec(8.0f, false);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        raxis::HeaderRecord record2 = record();
        record2.header.xPixelSize = r.pixelSize2;
        record2.header.rato = r.rato2;
        record2.header.xCentre = r.xCentre2;
        record2.headerSwap = r.headerSwap2;
        const raxis::PixelCodec codec2 = codec(r.rato2, r.pixelSwap2);
        const tarel::PairCheck check = tarel::checkPair({record1, codec1}, {record2, codec2}, r.offsets, "2026-12-25");
        EXPECT_EQ(check.formatNotice, r.notice);
        ASSERT_EQ(check.refusal.has_value(), r.restsOn.has_value());
        if (!check.refusal) continue;
        EXPECT_EQ(check.refusal->restsOn, *r.restsOn);
        EXPECT_EQ(check.refusal->message, r.message);
    }
}

// Auto offsets are the centres' differences, given ones are kept; the output's header is
// file 1's with its texts trimmed and its memo stamped, whatever file 2's texts hold.
TEST(CheckPair, ThePlanOfAnAcceptedPair) {
    raxis::HeaderRecord record1 = record();
    std::memcpy(record1.header.memo, "dark  ", 6);
    std::memset(record1.header.crystalName, ' ', sizeof record1.header.crystalName);
    std::memcpy(record1.header.crystalName, "crystal 1", 9);
    raxis::HeaderRecord record2 = record();
    record2.header.xCentre = 23.5f;
    record2.header.zCentre = 6.25f;
    std::memcpy(record2.header.memo, "other   ", 8);
    const raxis::PixelCodec codec8 = codec(8.0f, false);
    struct Row {
        OffsetChoice offsets;
        std::int32_t x, z;
    };
    const Row rows[] = {{{true, 0, 0}, 4, -4}, {{false, -7, 5}, -7, 5}};
    for (const Row& r : rows) {
        const tarel::PairCheck check = tarel::checkPair({record1, codec8}, {record2, codec8}, r.offsets, "2026-12-25");
        ASSERT_FALSE(check.refusal.has_value());
        EXPECT_EQ(check.plan.xOffset, r.x);
        EXPECT_EQ(check.plan.zOffset, r.z);
        EXPECT_EQ(std::string(check.plan.header.header.memo), "dark,tarel/2026-12-25");
        const char* crystal = check.plan.header.header.crystalName;
        EXPECT_EQ(std::string(crystal, 20), std::string("crystal 1") + std::string(11, '\0'));
    }
}

}  // namespace
