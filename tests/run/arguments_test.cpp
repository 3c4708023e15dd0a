// The argument protocol's pure parts: which texts count as numbers, how they convert,
// which offsets are accepted, and the offsets derived from the recorded centres.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "raxis/ip_header.hpp"
#include "run/arguments.hpp"

namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
const double inf = std::numeric_limits<double>::infinity();

TEST(LooksNumeric, FirstCharacterAfterBlanksDecides) {
    struct Row {
        std::string_view text;
        bool numeric;
    };
    const Row rows[] = {
        {"1", true},     {"   7", true},  {"-", true},    {".", true},    {"+x", true},
        {"2abc", true},  {"-inf", true},  {" .e", true},  {"", false},    {"   ", false},
        {"\t1", false},  {" \t1", false}, {"\n1", false}, {"x1", false},  {"inf", false},
        {"auto", false}, {"e5", false},   {"_1", false},  {"\v2", false},
    };
    for (const Row& r : rows) EXPECT_EQ(tarel::looksNumeric(r.text), r.numeric) << '"' << r.text << '"';
    // An embedded NUL is a character like any other, not the end of the text.
    EXPECT_FALSE(
        tarel::looksNumeric(std::string_view("\0"
                                             "1",
                                             2)));
}

// Reads blanks, a sign, digits with an optional point, and an exponent that counts only if it has
// digits: "1.5e-x" gives 1.5. A text without a number gives 0 and no error, so bad input has to be
// caught by looksNumeric beforehand.
TEST(ToDouble, TakesTheLongestPlainDecimalPrefix) {
    struct Row {
        std::string_view text;
        double value;
    };
    const Row rows[] = {
        {"2", 2.0},
        {"-1", -1.0},
        {"+3.25", 3.25},
        {"  .5", 0.5},
        {"\t\n 4", 4.0},
        {"2abc", 2.0},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {"-.5e+1", -5.0},
        {"5.", 5.0},
        {"1.e+1", 10.0},
        {"2.E3", 2000.0},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1.5e-x", 1.5},
        {"3.2.1", 3.2},
        {"1 2", 1.0},
        // Not decimal numbers at all, though a general conversion would read them.
        {"0x10", 0.0},
        {"0X1p3", 0.0},
        {"inf", 0.0},
        {"-inf", 0.0},
        {"infinity", 0.0},
        {"nan", 0.0},
        {"NAN(1)", 0.0},
        // The same after blanks: the number begins past them, and it is still only the 0.
        {"  0x10", 0.0},
        {"\t 0X1p3", 0.0},
        {"   0x10", 0.0},
        // No digits.
        {"-", 0.0},
        {".", 0.0},
        {"+.e5", 0.0},
        {"", 0.0},
        {"e3", 0.0},
        {"abc", 0.0},
        // Rounded as a correct decimal conversion rounds, out to overflow.
        {"0.1", 0.1},
        {"1e999", inf},
        {"-1e999", -inf},
        {"1e-400", 0.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    // Compares with ==, so a result must match the listed double to the last bit, though -0.0
    // would also pass where 0.0 is listed.
    for (const Row& r : rows) EXPECT_EQ(tarel::toDouble(r.text), r.value) << '"' << r.text << '"';
}

TEST(ToInt32, SignAndDigitsUpToTheFirstNonDigit) {
    struct Row {
        std::string_view text;
        std::int32_t value;
    };
    const Row rows[] = {
        {"12", 12},
        {"+5", 5},
        {"-7", -7},
        {"  \t42", 42},
        {"12.7", 12},
        {"-12.7", -12},
        {"1e3", 1},
        {"2abc", 2},
        {"007", 7},
        {"-", 0},
        {"+", 0},
        {"", 0},
        {".9", 0},
        {"x5", 0},
        {"- 5", 0},
        {"2147483647", int32Max},
        {"-2147483648", int32Min},
        // Beyond the 32-bit range the value saturates, however many digits follow.
        {"2147483648", int32Max},
        {"-2147483649", int32Min},
        {"99999999999999999999999", int32Max},
        {"-99999999999999999999999", int32Min},
    };
    for (const Row& r : rows) EXPECT_EQ(tarel::toInt32(r.text), r.value) << '"' << r.text << '"';
}

// File 1 is 4 x 3 and file 2 6 x 5: offsets must keep at least one common column and line.
const tarel::ImageSizes sizes{4, 3, 6, 5};

std::optional<tarel::OffsetChoice> parse(std::string_view c1, std::string_view c2, std::string_view dx,
                                         std::string_view dz, std::string_view pad) {
    return tarel::parseRunArguments(tarel::ArgumentTexts{c1, c2, dx, dz, pad}, sizes);
}

// Column x of file 1 meets column x + dx of file 2. With widths 4 and 6 the last shared column is
// lost at dx = 6 and at dx = -4, leaving -3 to 5; heights 3 and 5 leave -2 to 4 for dz in the same
// way.
TEST(ParseRunArguments, OffsetsAreAcceptedExactlyWhileTheImagesOverlap) {
    struct Row {
        std::string_view dx, dz;
        bool accepted;
        std::int32_t x, z;
    };
    const Row rows[] = {
        {.dx = "0", .dz = "0", .accepted = true, .x = 0, .z = 0},
        {.dx = "5", .dz = "0", .accepted = true, .x = 5, .z = 0},
        {.dx = "6", .dz = "0", .accepted = false, .x = 0, .z = 0},
        {.dx = "-3", .dz = "0", .accepted = true, .x = -3, .z = 0},
        {.dx = "-4", .dz = "0", .accepted = false, .x = 0, .z = 0},
        {.dx = "0", .dz = "4", .accepted = true, .x = 0, .z = 4},
        {.dx = "0", .dz = "5", .accepted = false, .x = 0, .z = 0},
        {.dx = "0", .dz = "-2", .accepted = true, .x = 0, .z = -2},
        {.dx = "0", .dz = "-3", .accepted = false, .x = 0, .z = 0},
        {.dx = "5", .dz = "4", .accepted = true, .x = 5, .z = 4},
        {.dx = "-3", .dz = "-2", .accepted = true, .x = -3, .z = -2},
        // Converted before the test: a fraction is cut, a trailing letter ignored.
        {.dx = "5.9", .dz = "4.9", .accepted = true, .x = 5, .z = 4},
        {.dx = "-3.9", .dz = " 1x", .accepted = true, .x = -3, .z = 1},
        {.dx = "+5", .dz = "-", .accepted = true, .x = 5, .z = 0},
        {.dx = "1e1", .dz = "0", .accepted = true, .x = 1, .z = 0},
        // Saturated values stay far outside.
        {.dx = "99999999999", .dz = "0", .accepted = false, .x = 0, .z = 0},
        {.dx = "0", .dz = "-99999999999", .accepted = false, .x = 0, .z = 0},
    };
    for (const Row& r : rows) {
        const auto choice = parse("1", "1", r.dx, r.dz, "0");
        ASSERT_EQ(choice.has_value(), r.accepted) << r.dx << ", " << r.dz;
        // A refusal carries no offsets, so the zeros in those rows are filler.
        if (!choice) continue;
        EXPECT_FALSE(choice->autoOffset);
        EXPECT_EQ(choice->xOffset, r.x) << r.dx;
        EXPECT_EQ(choice->zOffset, r.z) << r.dz;
    }
}

// The word must match exactly, with no blanks around it, and must stand in both places. Next to
// "0" it is refused, because it neither forms a pair nor looks numeric.
TEST(ParseRunArguments, AutoOnlyAsBothOffsetsInLowerCase) {
    const auto both = parse("1", "-1", "auto", "auto", "0");
    ASSERT_TRUE(both.has_value());
    // The offsets are left unchecked here: the parser is given sizes but no centres, so the actual
    // values have to come from autoOffset, which takes the headers.
    EXPECT_TRUE(both->autoOffset);
    const std::string_view rejected[][2] = {
        {"auto", "0"},    {"0", "auto"},     {"AUTO", "AUTO"},  {"AUTO", "auto"},  {"auto", "AUTO"},
        {"Auto", "auto"}, {"auto ", "auto"}, {"auto", "auto "}, {" auto", "auto"}, {"auto", "autos"},
    };
    for (const auto& r : rejected) EXPECT_FALSE(parse("1", "1", r[0], r[1], "0")) << r[0] << ", " << r[1];
}

// These texts follow the same first-character rule as looksNumeric, so "-" and "+x" pass, while a
// leading tab or the word nan does not.
TEST(ParseRunArguments, CoefficientsAndPadMustLookNumeric) {
    struct Row {
        std::string_view c1, c2, pad;
        bool accepted;
    };
    const Row rows[] = {
        {.c1 = "1", .c2 = "1", .pad = "0", .accepted = true},
        {.c1 = "  2", .c2 = "-", .pad = "+x", .accepted = true},
        {.c1 = ".", .c2 = "2abc", .pad = "1e3", .accepted = true},
        {.c1 = "a", .c2 = "1", .pad = "0", .accepted = false},
        {.c1 = "1", .c2 = "\t1", .pad = "0", .accepted = false},
        {.c1 = "1", .c2 = "1", .pad = "", .accepted = false},
        {.c1 = "", .c2 = "1", .pad = "0", .accepted = false},
        {.c1 = "1", .c2 = "1", .pad = "pad", .accepted = false},
        {.c1 = "1", .c2 = "nan", .pad = "0", .accepted = false},
    };
    for (const Row& r : rows) {
        // Explicit offsets and auto are both judged only after the numeric texts pass.
        EXPECT_EQ(parse(r.c1, r.c2, "0", "0", r.pad).has_value(), r.accepted) << r.c1 << ' ' << r.c2 << ' ' << r.pad;
        EXPECT_EQ(parse(r.c1, r.c2, "auto", "auto", r.pad).has_value(), r.accepted)
            << r.c1 << ' ' << r.c2 << ' ' << r.pad;
    }
}

raxis::IpHeader header(std::int32_t xPixels, std::int32_t zPixels, float xCentre, float zCentre) {
    raxis::IpHeader h;
    // Zeroes the whole struct first, so that fields not set below hold known values instead of
    // indeterminate ones.
    std::memset(&h, 0, sizeof h);
    h.xPixels = xPixels;
    h.zPixels = zPixels;
    h.xCentre = xCentre;
    h.zCentre = zCentre;
    return h;
}

// A centre counts as recorded when 0 <= centre < size on its axis, and all four must pass. The
// size itself is outside: 50 fails against a width of 50 where 49.99 passes.
TEST(CentresRecorded, EachCentreLiesInItsOwnImage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float below100 = std::nextafter(100.0f, 0.0f);
    const raxis::IpHeader good1 = header(100, 50, 50.0f, 25.0f);
    const raxis::IpHeader good2 = header(200, 80, 150.0f, 70.0f);
    EXPECT_TRUE(tarel::centresRecorded(good1, good2));
    // Each centre is judged against its own file's size along its own axis.
    EXPECT_TRUE(tarel::centresRecorded(header(100, 50, 0.0f, 0.0f), header(200, 80, 199.5f, 79.5f)));
    EXPECT_TRUE(tarel::centresRecorded(header(100, 50, below100, -0.0f), good2));
    // 150 would fit the 200 columns of file 2, so a check against the wrong file's size would let
    // it through.
    EXPECT_FALSE(tarel::centresRecorded(header(100, 50, 150.0f, 25.0f), good2));
    // 60 exceeds the 50 lines but not the 100 columns, which catches a mix-up of the two axes in
    // file 1.
    EXPECT_FALSE(tarel::centresRecorded(header(100, 50, 10.0f, 60.0f), good2));
    EXPECT_FALSE(tarel::centresRecorded(good1, header(200, 80, 150.0f, 100.0f)));

    struct Row {
        float centre;
        bool recorded;
    };
    // NaN has to be refused although it fails every ordered comparison, so a check that only
    // rejects centre < 0 or centre >= size would let it pass.
    const Row rows[] = {
        {0.0f, true},     {49.0f, true},  {49.99f, true}, {50.0f, false},
        {-0.001f, false}, {-1.0f, false}, {nan, false},   {std::numeric_limits<float>::infinity(), false},
    };
    // The same centre value in each of the four places, against a 50 x 50 image.
    for (const Row& r : rows) {
        for (int place = 0; place < 4; ++place) {
            // Fresh headers for each place, so that a single centre departs from the valid 10 and
            // decides the result alone.
            raxis::IpHeader h1 = header(50, 50, 10.0f, 10.0f), h2 = header(50, 50, 10.0f, 10.0f);
            float* slots[] = {&h1.xCentre, &h1.zCentre, &h2.xCentre, &h2.zCentre};
            *slots[place] = r.centre;
            EXPECT_EQ(tarel::centresRecorded(h1, h2), r.recorded) << "centre " << r.centre << " in place " << place;
        }
    }
}

// The offset is the centre of file 2 minus the centre of file 1, plus 0.5, floored. Ties therefore
// depend on direction: 10 to 12.5 gives 3, but 12.5 to 10 gives -2, so exchanging the files does
// not simply change the sign.
TEST(AutoOffset, CentreDifferenceRoundedHalfUp) {
    struct Row {
        float centre1, centre2;
        std::int32_t offset;
    };
    const Row rows[] = {
        {10.0f, 12.5f, 3},
        {12.5f, 10.0f, -2},
        {0.0f, 2.4999f, 2},
        {2.4999f, 0.0f, -2},
        {1.0f, 1.0f, 0},
        {0.5f, 0.0f, 0},
        {0.0f, 0.5f, 1},
        {9999.5f, 0.0f, -9999},
        {0.75f, 3.25f, 3},
        // The difference is taken in double: in single precision 2.5 - 2^-30 would be 2.5.
        {std::ldexp(1.0f, -30), 2.5f, 2},
    };
    for (const Row& r : rows) {
        // Equal z centres make the other offset 0, so a value leaking from one axis to the other
        // shows.
        const tarel::OffsetChoice x =
            tarel::autoOffset(header(10000, 10000, r.centre1, 5.0f), header(10000, 10000, r.centre2, 5.0f));
        EXPECT_TRUE(x.autoOffset);
        EXPECT_EQ(x.xOffset, r.offset) << r.centre1 << " to " << r.centre2;
        EXPECT_EQ(x.zOffset, 0);
        const tarel::OffsetChoice z =
            tarel::autoOffset(header(10000, 10000, 5.0f, r.centre1), header(10000, 10000, 5.0f, r.centre2));
        EXPECT_EQ(z.zOffset, r.offset) << r.centre1 << " to " << r.centre2;
        EXPECT_EQ(z.xOffset, 0);
    }
}

}  // namespace
