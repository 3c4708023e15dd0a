/*
 * Exercises the code that writes given values into a binary header block, using rows defined here
 * and a 32-byte buffer. Accepted values are read back from their raw bytes and, for some fields,
 * through the text shown for them. Refused values must yield a kind and an exact message while the
 * block stays as it was. The narrowing of doubles to float32 is checked on its own, and the last
 * test walks the real header table to check key lookup and which rows describe the layout.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "raxis/header_setting.hpp"
#include "raxis/ip_header.hpp"

namespace {

using raxis::FieldKind;
using raxis::FieldRefusal;
using raxis::GivenElement;
using raxis::HeaderField;

// Rows of a block of the test's own, so that every kind and a run of numbers are covered
// whatever block 1's table holds.
constexpr HeaderField shortRun{"shortRun", 0, FieldKind::Int16, 3, "short_run"};
// The rows don't overlap: shortRun ends at byte 6, whole begins at 8, and label ends at byte 30 of
// the block's 32.
constexpr HeaderField whole{"whole", 8, FieldKind::Int32, 1, "whole"};
constexpr HeaderField real{"real", 12, FieldKind::Float32, 1, "real"};
constexpr HeaderField realPair{"realPair", 16, FieldKind::Float32, 2, "real_pair"};
constexpr HeaderField label{"label", 24, FieldKind::Text, 6, "label"};

using Block = std::array<unsigned char, 32>;

// Copies the bytes out because the block is an unsigned char array, so a cast pointer would break
// aliasing and perhaps alignment rules. The caller keeps offset plus sizeof(T) within 32.
template <class T>
T at(const Block& block, std::size_t offset) {
    T v;
    std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}

TEST(SetField, EachKindHoldsItsValueAsAReadHeaderHoldsIt) {
    Block block{};
    const std::vector<GivenElement> shorts = {std::int64_t{-32768}, std::int64_t{0}, std::int64_t{32767}};
    EXPECT_EQ(raxis::setField(block.data(), shortRun, shorts, "short_run"), std::nullopt);
    EXPECT_EQ(at<std::int16_t>(block, 0), -32768);
    // The third number lies at 0 + 2 * 2 = byte 4.
    EXPECT_EQ(at<std::int16_t>(block, 4), 32767);

    const std::vector<GivenElement> big = {std::int64_t{std::numeric_limits<std::int32_t>::min()}};
    EXPECT_EQ(raxis::setField(block.data(), whole, big, "whole"), std::nullopt);
    EXPECT_EQ(at<std::int32_t>(block, 8), std::numeric_limits<std::int32_t>::min());

    // A float32 field takes reals and whole numbers, each the nearest float32.
    const std::vector<GivenElement> tenth = {0.1};
    EXPECT_EQ(raxis::setField(block.data(), real, tenth, "real"), std::nullopt);
    EXPECT_EQ(at<float>(block, 12), 0.1f);
    const std::vector<GivenElement> pair = {std::int64_t{16777217}, -2.5};
    EXPECT_EQ(raxis::setField(block.data(), realPair, pair, "real_pair"), std::nullopt);
    EXPECT_EQ(at<float>(block, 16), 16777216.0f);  // 2^24 + 1 is a tie: to the even neighbour
    EXPECT_EQ(at<float>(block, 20), -2.5f);

    // A text is NUL-padded, its trailing blanks dropped as a read drops them; leading blanks stay.
    std::memset(block.data() + 24, 'x', 6);
    // Five characters, of which the two trailing blanks go and three NULs fill up the field. The x
    // bytes laid down before would show through if the padding were not written.
    const std::vector<GivenElement> text = {std::string(" ab  ")};
    EXPECT_EQ(raxis::setField(block.data(), label, text, "label"), std::nullopt);
    // The explicit length keeps the NULs in the expected string, which would otherwise end at the
    // first one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 24, 6), std::string(" ab\0\0\0", 6));
    const std::vector<GivenElement> full = {std::string("abcdef")};
    // Six characters fill the field and leave no room for a terminating NUL, so reading it back
    // must stop at the field's size.
    EXPECT_EQ(raxis::setField(block.data(), label, full, "label"), std::nullopt);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 24, 6), "abcdef");
    EXPECT_EQ(raxis::shownValue(block.data(), label), "abcdef");
    EXPECT_EQ(raxis::shownValue(block.data(), realPair), "16777216, -2.5");
}

TEST(SetField, RefusalsSayWhyAndChangeNothing) {
    // The next double above this one would still round to the largest float32, so its refusal
    // below shows that the range is judged before rounding.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    const std::string float32Range =
        " must lie within float32's range, -3.4028234663852886e+38 to 3.4028234663852886e+38";
    struct Row {
        const HeaderField* field;
        std::vector<GivenElement> values;
        FieldRefusal::Kind kind;
        std::string message;
    };
    // In the first row the bad number comes second, so a good number written before the check
    // would show as a changed block. 2.0 is refused by its type although its value is whole, and
    // an infinity counts as not finite rather than out of range.
    const Row rows[] = {
        {&shortRun,
         {std::int64_t{1}, std::int64_t{32768}, std::int64_t{0}},
         FieldRefusal::Kind::Range,
         "f must lie within int16's range, -32768 to 32767"},
        {&shortRun, {std::int64_t{1}, std::int64_t{2}}, FieldRefusal::Kind::Value, "f takes 3 numbers, not 2"},
        {&shortRun, {std::int64_t{1}, 2.0, std::int64_t{3}}, FieldRefusal::Kind::Type, "f takes whole numbers"},
        {&whole,
         {std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1},
         FieldRefusal::Kind::Range,
         "f must lie within int32's range, -2147483648 to 2147483647"},
        {&whole, {std::string("1")}, FieldRefusal::Kind::Type, "f takes whole numbers"},
        {&real, {std::nextafter(largest, HUGE_VAL)}, FieldRefusal::Kind::Range, "f" + float32Range},
        {&real, {-std::numeric_limits<double>::max()}, FieldRefusal::Kind::Range, "f" + float32Range},
        {&real,
         {std::numeric_limits<double>::quiet_NaN()},
         FieldRefusal::Kind::Value,
         "f must be a finite number, not nan"},
        {&realPair, {1.0, -HUGE_VAL}, FieldRefusal::Kind::Value, "f must be a finite number, not -inf"},
        {&label, {std::string("abcdefg")}, FieldRefusal::Kind::Value, "f takes at most 6 characters, not 7"},
        {&label,
         {std::string("ab\xc3\xa9")},
         FieldRefusal::Kind::Value,
         "f takes ASCII text only; the character at index 2 is not ASCII"},
        {&label, {std::string("a\0b", 3)}, FieldRefusal::Kind::Value, "f must not hold a NUL character"},
        {&label, {std::int64_t{1}}, FieldRefusal::Kind::Type, "f takes a text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        Block block;
        // A nonzero fill, so that stray zeros or padding written by a refused call also show.
        block.fill(0x5A);
        const Block before = block;
        const std::optional<FieldRefusal> refused = raxis::setField(block.data(), *row.field, row.values, "f");
        // Stops the test here, since the lines below dereference the refusal.
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->kind, row.kind);
        EXPECT_EQ(refused->message, row.message);
        EXPECT_EQ(block, before);
    }
}

TEST(Float32Of, NearestTiesToEvenWithinTheRangeOnly) {
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    EXPECT_EQ(raxis::float32Of(1.0 + std::ldexp(1.0, -24)), 1.0f);                              // a tie: even
    EXPECT_EQ(raxis::float32Of(1.0 + 3 * std::ldexp(1.0, -24)), 1.0f + std::ldexp(1.0f, -22));  // a tie: even
    // Just 2^-40 above the first tie, so it rounds up to 1 + 2^-23 instead of down to 1.
    EXPECT_EQ(raxis::float32Of(1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40)), 1.0f + std::ldexp(1.0f, -23));
    EXPECT_EQ(raxis::float32Of(-largest), -std::numeric_limits<float>::max());
    // Too small for even a subnormal float32, it becomes zero and is not refused: only the upper
    // end of the magnitude is limited.
    EXPECT_EQ(raxis::float32Of(1e-50), 0.0f);
    EXPECT_EQ(raxis::float32Of(std::nextafter(largest, HUGE_VAL)), std::nullopt);
    EXPECT_EQ(raxis::float32Of(HUGE_VAL), std::nullopt);
    EXPECT_EQ(raxis::float32Of(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(ListedFields, KeysFindTheirRowsAndTheLayoutIsTheSizeRecordsAndRato) {
    for (const HeaderField& f : raxis::ipHeaderFields) {
        if (!f.listed()) continue;
        // Compares addresses, so f must be a reference into the table. Two listed rows sharing a
        // key would fail here, as one lookup gives one address.
        EXPECT_EQ(raxis::listedField(f.key), &f) << f.key;
        const std::string name(f.name);
        const bool layout =
            name == "xPixels" || name == "zPixels" || name == "recordLength" || name == "recordCount" || name == "rato";
        // Checked for both answers, so a layout row missing from the five names fails as surely as
        // a named one not reported.
        EXPECT_EQ(raxis::describesLayout(f), layout) << f.name;
    }
    EXPECT_EQ(raxis::listedField(""), nullptr);
    EXPECT_EQ(raxis::listedField("reserved172"), nullptr);
    EXPECT_EQ(raxis::listedField("width"), nullptr);
}

}  // namespace
