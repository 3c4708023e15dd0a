#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "raxis/header_checks.hpp"
#include "raxis/ip_header.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

// Comparing bit patterns keeps apart values that float equality merges, such as 0.0f and -0.0f,
// and gives a definite answer for NaN, which never equals itself.
std::uint32_t bits(float f) { return fixture::floatBits(f); }

// A baseline that normaliseHeader accepts without altering the fields set here: 100 pixels at two
// bytes each fit in a 2048-byte record, zPixels already equals recordCount, and both pixel sizes
// are above zero. Changing these numbers so that a repair applies would disturb the tests that
// vary only one field.
raxis::IpHeader validHeader() {
    raxis::IpHeader h{};
    h.xPixels = 100;
    h.zPixels = 50;
    h.recordLength = 2048;
    h.recordCount = 50;
    h.xPixelSize = 0.1f;
    h.zPixelSize = 0.1f;
    return h;
}

TEST(NormaliseHeader, GeometryRepairsAndBounds) {
    constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
    struct Row {
        std::int32_t xPixels, zPixels, recordLength, recordCount;
        bool accepted;
        std::int32_t xAfter, zAfter;
    };
    // clang-format off
    const Row rows[] = {
        // xPixels  zPixels  recordLength  recordCount  accepted  xAfter  zAfter
        // zPixels always follows recordCount.
        {1000,      1000,    2000,         999,         true,     1000,   999},
        {1000,      5,       2000,         1000,        true,     1000,   1000},
        {1000,      1000,    2000,         0,           false,    1000,   0},
        {1000,      1000,    2000,         -3,          false,    1000,   -3},
        // xPixels shrinks to what a record holds, never grows.
        {1000,      10,      1999,         10,          true,     999,    10},
        {1000,      10,      2000,         10,          true,     1000,   10},
        {1000,      10,      65536,        10,          true,     1000,   10},
        {1000,      10,      1,            10,          false,    0,      10},
        {1000,      10,      -5,           10,          false,    -2,     10},
        {1 << 30,   10,      4000,         10,          true,     2000,   10},
        {big,       10,      4000,         10,          true,     2000,   10},
        {-1,        10,      4000,         10,          false,    -1,     10},
        {0,         10,      4000,         10,          false,    0,      10},
        // Size bounds 1..10000 on both axes.
        {10000,     10000,   20000,        10000,       true,     10000,  10000},
        {10001,     10,      20002,        10,          false,    10001,  10},
        {10,        10001,   2048,         10001,       false,    10,     10001},
        {1,         1,       2,            1,           true,     1,      1},
    };
    // clang-format on
    for (const Row& r : rows) {
        raxis::IpHeader h = validHeader();
        h.xPixels = r.xPixels;
        h.zPixels = r.zPixels;
        h.recordLength = r.recordLength;
        h.recordCount = r.recordCount;
        const bool accepted = raxis::normaliseHeader(h);
        const std::string row = "x " + std::to_string(r.xPixels) + " z " + std::to_string(r.zPixels) + " length " +
                                std::to_string(r.recordLength) + " count " + std::to_string(r.recordCount);
        EXPECT_EQ(accepted, r.accepted) << row;
        EXPECT_EQ(h.xPixels, r.xAfter) << row;
        EXPECT_EQ(h.zPixels, r.zAfter) << row;
        EXPECT_EQ(h.recordLength, r.recordLength) << row;
        EXPECT_EQ(h.recordCount, r.recordCount) << row;
    }
}

// The default 0.05 replaces whatever fails a "greater than zero" test. NaN fails that comparison
// and is replaced, while a test for "less than or equal to zero" would let it through. The
// smallest denormal and positive infinity pass and must keep their exact bits.
TEST(NormaliseHeader, PixelSizeNotAboveZeroBecomesTheDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormMin = std::numeric_limits<float>::denorm_min();
    struct Row {
        float given, expected;
    };
    const Row rows[] = {
        {0.0f, 0.05f},          {-0.1f, 0.05f},   {-0.0f, 0.05f}, {nan, 0.05f},     {-nan, 0.05f}, {-inf, 0.05f},
        {denormMin, denormMin}, {1e-40f, 1e-40f}, {0.05f, 0.05f}, {0.172f, 0.172f}, {inf, inf},
    };
    // Each axis by itself, with the other one valid.
    for (const Row& r : rows) {
        raxis::IpHeader x = validHeader(), z = validHeader();
        x.xPixelSize = r.given;
        z.zPixelSize = r.given;
        ASSERT_TRUE(raxis::normaliseHeader(x));
        ASSERT_TRUE(raxis::normaliseHeader(z));
        EXPECT_EQ(bits(x.xPixelSize), bits(r.expected)) << "given " << r.given;
        // The untouched axis must keep 0.1, which shows that a repair on one axis does not spill
        // over to the other.
        EXPECT_EQ(bits(x.zPixelSize), bits(0.1f));
        EXPECT_EQ(bits(z.zPixelSize), bits(r.expected)) << "given " << r.given;
        EXPECT_EQ(bits(z.xPixelSize), bits(0.1f));
    }
}

// Only the upper side is limited: 255 stays, 256 becomes 0, and negative codes down to the int32
// minimum pass through unchanged. An out-of-range code does not cause rejection.
TEST(NormaliseHeader, CameraTypeCodeOf256OrMoreIsCleared) {
    const std::int32_t rows[][2] = {
        {255, 255},
        {256, 0},
        {-1, -1},
        {0, 0},
        {1000, 0},
        {std::numeric_limits<std::int32_t>::max(), 0},
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& r : rows) {
        raxis::IpHeader h = validHeader();
        h.cameraTypeCode = r[0];
        ASSERT_TRUE(raxis::normaliseHeader(h));
        EXPECT_EQ(h.cameraTypeCode, r[1]) << "given " << r[0];
    }
}

// Compared after each file's normalisation, as exact single-precision equality.
TEST(CheckPixelSizesMatch, ExactEqualityOfNormalisedSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float x1, z1, x2, z2;
        bool match;
    };
    // The first two rows match only because normalisation turns 0, -0 and NaN into 0.05
    // beforehand. 0.10000001f is the next float above 0.1f, so the last row rules out a tolerance,
    // and the row with 0.1 and 0.2 exchanged shows that each axis is compared with its own
    // counterpart.
    const Row rows[] = {
        {.x1 = 0.0f, .z1 = 0.0f, .x2 = 0.05f, .z2 = 0.05f, .match = true},
        {.x1 = nan, .z1 = -0.0f, .x2 = 0.05f, .z2 = 0.05f, .match = true},
        {.x1 = 0.1f, .z1 = 0.1f, .x2 = 0.1f, .z2 = 0.1f, .match = true},
        {.x1 = 0.05f, .z1 = 0.05f, .x2 = 0.0500001f, .z2 = 0.05f, .match = false},
        {.x1 = 0.1f, .z1 = 0.1f, .x2 = 0.1f, .z2 = 0.2f, .match = false},
        {.x1 = 0.1f, .z1 = 0.2f, .x2 = 0.2f, .z2 = 0.1f, .match = false},
        {.x1 = 0.1f, .z1 = 0.1f, .x2 = 0.10000001f, .z2 = 0.1f, .match = false},
    };
    for (const Row& r : rows) {
        raxis::IpHeader a = validHeader(), b = validHeader();
        a.xPixelSize = r.x1;
        a.zPixelSize = r.z1;
        b.xPixelSize = r.x2;
        b.zPixelSize = r.z2;
        // Different image sizes do not matter.
        b.xPixels = 7;
        // Both are set together because normaliseHeader overwrites zPixels with recordCount.
        b.zPixels = b.recordCount = 9;
        ASSERT_TRUE(raxis::normaliseHeader(a));
        ASSERT_TRUE(raxis::normaliseHeader(b));
        EXPECT_EQ(raxis::checkPixelSizesMatch(a, b), r.match)
            << r.x1 << "/" << r.z1 << " against " << r.x2 << "/" << r.z2;
    }
}

// Contents of one text field before and after clean-up, for a field of n bytes.
struct TextCase {
    // Label printed when a field fails, as offsets alone would not tell which contents were in it.
    const char* what;
    // Contents are generated for a length because the fields range from 4 to 996 bytes. Plain
    // function pointers suffice, since the lambdas in the table capture nothing.
    fixture::Bytes (*before)(std::size_t n);
    fixture::Bytes (*after)(std::size_t n);
};

// Cuts the text at n and adds no terminator. The length comes from the string, not from a NUL, so
// a NUL inside the text is copied like any other byte.
fixture::Bytes padded(const std::string& text, std::size_t n, std::uint8_t pad) {
    fixture::Bytes b(n, pad);
    for (std::size_t i = 0; i < text.size() && i < n; ++i) b[i] = static_cast<std::uint8_t>(text[i]);
    return b;
}
// Letters with blanks between them, a letter in the last byte and no NUL.
fixture::Bytes fullText(std::size_t n) {
    fixture::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = i % 3 == 1 ? ' ' : static_cast<std::uint8_t>('a' + i % 26);
    // Without this a field could end in a blank and be trimmed: for n = 20 the last index is 19,
    // and 19 % 3 is 1, which the loop fills with a blank.
    b[n - 1] = 'Z';
    return b;
}
// Yields blank, tab, NUL, blank, NUL, blank and so on. Trimming has to pass over blanks and NULs
// mixed together and stop at the tab, which counts as text, leaving the leading blank in place.
fixture::Bytes mixedTail(std::size_t n) {
    fixture::Bytes b = padded(" \t", n, ' ');
    for (std::size_t i = 2; i < n; i += 2) b[i] = 0;
    return b;
}

// The first case needs 7 bytes to hold "AB  D" with two blanks after it. In a 4-byte field the
// text would be cut to "AB  ", whose blanks are then trailing, so the shorter "AB" is used there.
// The case with an inner NUL shows that clean-up works on the tail and does not discard what
// follows the first NUL.
const TextCase textCases[] = {
    {"A, B, two blanks, D, then blanks", [](std::size_t n) { return padded(n >= 7 ? "AB  D" : "AB", n, ' '); },
     [](std::size_t n) { return padded(n >= 7 ? "AB  D" : "AB", n, 0); }},
    {"all blanks", [](std::size_t n) { return fixture::Bytes(n, ' '); },
     [](std::size_t n) { return fixture::Bytes(n, 0); }},
    {"full to the last byte", fullText, fullText},
    {"leading blank and tab, then blanks and NULs", mixedTail, [](std::size_t n) { return padded(" \t", n, 0); }},
    {"NUL inside the text", [](std::size_t n) { return padded(std::string("q\0r", 3), n, ' '); },
     [](std::size_t n) { return padded(std::string("q\0r", 3), n, 0); }},
};

// Gives text field i the case (i + rotation) % 5, so neighbours always differ and every
// field meets every case over five rotations. Numeric bytes are blanks: clean-up must
// not reach them.
template <class Block>
void checkTrim(void (*trim)(Block&), const std::vector<std::pair<std::size_t, std::size_t>>& fields) {
    const std::size_t cases = std::size(textCases);
    for (std::size_t rotation = 0; rotation < cases; ++rotation) {
        fixture::Bytes block(1024, ' '), expected(1024, ' ');
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto [offset, length] = fields[i];
            const TextCase& c = textCases[(i + rotation) % cases];
            const fixture::Bytes before = c.before(length), after = c.after(length);
            std::copy(before.begin(), before.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
            std::copy(after.begin(), after.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
        }
        // The copies in and out both move 1024 bytes, so Block must be trivially copyable and
        // exactly that size.
        Block b;
        std::memcpy(&b, block.data(), 1024);
        trim(b);
        fixture::Bytes got(1024);
        std::memcpy(got.data(), &b, 1024);
        // The per-field check names the offset and the contents that failed; the comparison of the
        // whole block after it also covers the numeric bytes between the fields.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto [offset, length] = fields[i];
            EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(offset),
                                   got.begin() + static_cast<std::ptrdiff_t>(offset + length),
                                   expected.begin() + static_cast<std::ptrdiff_t>(offset)))
                << "field at " << offset << " (" << length << " bytes): " << textCases[(i + rotation) % cases].what;
        }
        EXPECT_EQ(got, expected) << "rotation " << rotation;
    }
}

// Text fields by byte offset and length, written out from the record tables.
using Fields = std::vector<std::pair<std::size_t, std::size_t>>;
// The gaps between entries are the numeric fields, for example bytes 52 to 75 between {40, 12} and
// {76, 12}. Adjacent entries such as {0, 10} and {10, 10} must stay separate, because each is
// trimmed from its own last byte.
const Fields ipHeaderText = {
    {0, 10},   {10, 10}, {20, 20},   {40, 12},  {76, 12},  {92, 80},   {172, 84}, {256, 12},
    {268, 20}, {288, 4}, {296, 20},  {320, 20}, {340, 4},  {356, 12},  {368, 80}, {456, 56},
    {512, 4},  {516, 4}, {564, 204}, {812, 10}, {822, 10}, {844, 180},
};
const Fields extBlockDosText = {{0, 16}, {28, 996}};
const Fields extBlockStdText = {{0, 16}, {16, 20}, {36, 20}, {256, 768}};

TEST(TrimText, EveryTextFieldOfEveryRecordByItself) {
    {
        // The trace names the record type, since offset 0 occurs in all three tables.
        SCOPED_TRACE("IpHeader");
        checkTrim<raxis::IpHeader>(raxis::trimHeaderText, ipHeaderText);
    }
    {
        SCOPED_TRACE("ExtBlockDos");
        checkTrim<raxis::ExtBlockDos>(raxis::trimExtBlockDosText, extBlockDosText);
    }
    {
        SCOPED_TRACE("ExtBlockStd");
        checkTrim<raxis::ExtBlockStd>(raxis::trimExtBlockStdText, extBlockStdText);
    }
}

// A block of blanks, cleaned: its text fields NUL, its numbers still blanks.
fixture::Bytes blanksCleaned(const Fields& text) {
    fixture::Bytes b(1024, ' ');
    for (const auto& [offset, length] : text)
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(offset), length, std::uint8_t{0});
    return b;
}

// Where the two layouts of block 2 disagree (bytes 16 to 27 are numbers in the old MS-DOS
// layout and text in the standard one, 56 to 255 the other way round), a record's block 2
// is cleaned by the field list of its own layout.
TEST(TrimText, HeaderRecordCleansBlock2ByItsLayout) {
    for (const bool oldLayout : {true, false}) {
        SCOPED_TRACE(oldLayout ? "old MS-DOS layout" : "standard layout");
        raxis::HeaderRecord record;
        std::memset(&record.header, ' ', sizeof record.header);
        std::memset(&record.block2, ' ', sizeof record.block2);
        // Set before the call, because trimHeaderRecord picks the field list for block 2 from this
        // flag. Both blocks hold only blanks, so a wrong choice shows at bytes 16 to 27 and 56 to
        // 255.
        record.oldLayout = oldLayout;
        raxis::trimHeaderRecord(record);
        fixture::Bytes block1(1024), block2(1024);
        std::memcpy(block1.data(), &record.header, 1024);
        std::memcpy(block2.data(), &record.block2, 1024);
        EXPECT_EQ(block1, blanksCleaned(ipHeaderText));
        EXPECT_EQ(block2, blanksCleaned(oldLayout ? extBlockDosText : extBlockStdText));
    }
}

// What stampMemo writes for the arguments used below: the two joined by a slash, 16 characters in
// all.
const std::string stamp = "tarel/2010-03-15";

// Takes the full width of the field and does not stop at a NUL, so bytes left behind the text are
// compared too.
std::string memoOf(const raxis::IpHeader& h) { return std::string(h.memo, sizeof h.memo); }

// The stamp goes in whole or not at all. With 62 characters present, 62 + 1 + 16 = 79 leaves one
// byte for the NUL; with 63 the NUL would not fit and the memo stays as it was. An empty memo gets
// the stamp without a comma.
TEST(StampMemo, AppendsWhileThereIsRoom) {
    struct Row {
        std::string memo;  // the 80 bytes, NUL-padded when shorter
        std::string expected;
    };
    const std::string s62(62, 'm'), s63(63, 'm'), s80(80, 'm');
    const Row rows[] = {
        {"", stamp},
        {"abc", "abc," + stamp},
        // Bytes after the first NUL are not text; the stamp ends in its own NUL.
        {std::string("ab\0", 3) + std::string(77, 'x'), "ab," + stamp},
        {std::string(1, '\0') + std::string(79, 'y'), stamp},
        {s62, s62 + "," + stamp},  // 79 characters and the NUL fill the field
        {s63, s63},
        {std::string(79, 'm'), std::string(79, 'm')},
        {s80, s80},  // no NUL at all
    };
    for (const Row& r : rows) {
        raxis::IpHeader h{};
        // A nonzero fill makes a stray write outside memo visible, even one that writes zeros.
        std::memset(&h, 0x55, sizeof h);
        fixture::Bytes before(reinterpret_cast<const std::uint8_t*>(&h),
                              reinterpret_cast<const std::uint8_t*>(&h) + 1024);
        const std::string memo = r.memo + std::string(80 - r.memo.size(), '\0');
        std::memcpy(h.memo, memo.data(), 80);
        raxis::stampMemo(h, "tarel", "2010-03-15");
        // Past the stamp's NUL the field is as it was.
        std::string expected = r.expected + '\0';
        // A full 80-character memo has no NUL, so the one added above is dropped again.
        if (expected.size() > 80) expected.resize(80);
        // For "ab" followed by a NUL and 77 x's, the new text and its NUL take 20 bytes and the
        // x's from byte 20 on must survive. When expected already has 80 bytes, substr starts at
        // the very end and returns an empty string.
        expected += memo.substr(expected.size());
        EXPECT_EQ(memoOf(h), expected) << "memo of " << r.memo.size() << " bytes";
        // Nothing outside memo changes.
        const fixture::Bytes after(reinterpret_cast<const std::uint8_t*>(&h),
                                   reinterpret_cast<const std::uint8_t*>(&h) + 1024);
        // memo occupies bytes 92 to 171, so these two ranges cover the rest of the header.
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + 92, before.begin()));
        EXPECT_TRUE(std::equal(after.begin() + 172, after.end(), before.begin() + 172));
    }
    EXPECT_EQ(std::string(s62 + "," + stamp).size(), 79u);
}

// Clean-up runs first, so the "," follows the last non-blank; a memo that only reached
// its last byte with blanks then has room.
TEST(StampMemo, AfterCleanUpFollowsTheLastNonBlank) {
    struct Row {
        std::string memo;
        std::string expected;
    };
    // 62 letters and 18 blanks have no NUL and no room until trimming frees the tail. 63 letters
    // are still one too many afterwards, though their trailing blanks become NULs. A memo of
    // blanks trims to empty and so gets no comma.
    const Row rows[] = {
        {"note   ", "note," + stamp},
        {std::string(62, 'm') + std::string(18, ' '), std::string(62, 'm') + "," + stamp},
        {std::string(63, 'm') + std::string(17, ' '), std::string(63, 'm')},
        {"   ", stamp},
    };
    for (const Row& r : rows) {
        raxis::IpHeader h{};
        std::memcpy(h.memo, r.memo.data(), r.memo.size());
        // This has to come before stampMemo, which would otherwise count the trailing blanks as
        // text.
        raxis::trimHeaderText(h);
        raxis::stampMemo(h, "tarel", "2010-03-15");
        // The rest of the field is expected to be NUL here, since trimming has already cleared the
        // old tail.
        EXPECT_EQ(memoOf(h), r.expected + std::string(80 - r.expected.size(), '\0')) << "memo \"" << r.memo << "\"";
    }
}

// The date of the local zone, in zones pinned by TZ far east and far west of UTC (at any
// instant the date differs from UTC's in one of them) and at an offset of minutes. The date
// expected is the calendar's for the same instant moved by the zone's offset.
TEST(LocalDate, IsTheCalendarDateInTheLocalZone) {
    struct Zone {
        const char* tz;
        std::chrono::seconds east;
    };
    using std::chrono::hours, std::chrono::minutes;
    const Zone zones[] = {
        {"UTC0", hours{0}}, {"<+14>-14", hours{14}}, {"<-12>12", -hours{12}}, {"<+0545>-5:45", hours{5} + minutes{45}}};
    auto dateAt = [](std::time_t t, std::chrono::seconds east) {
        const std::chrono::sys_seconds instant{std::chrono::seconds{t} + east};
        const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(instant)};
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        return std::string(text);
    };
    const char* given = std::getenv("TZ");
    const std::optional<std::string> saved = given ? std::optional<std::string>(given) : std::nullopt;
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        setenv("TZ", zone.tz, 1);
        tzset();
        // The day may turn during the call: either side of it.
        const std::time_t before = std::time(nullptr);
        const std::string date = raxis::localDate();
        const std::time_t after = std::time(nullptr);
        EXPECT_TRUE(date == dateAt(before, zone.east) || date == dateAt(after, zone.east))
            << date << " for " << dateAt(before, zone.east);
    }
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
