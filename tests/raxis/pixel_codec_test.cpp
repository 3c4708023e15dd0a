/*
 * Checks the conversion between 16-bit stored pixels and intensities: a codec is picked from a
 * rato and a swap flag, and its decode and encode functions are run against tables of expected
 * values. A stored word with its top bit clear is the intensity itself; with the bit set, the
 * lower 15 bits count in units of rato, except at rato 1, where the word reads as zero. Both
 * functions take the codec they came from as an argument, so a word has to be read with the
 * settings it was written with. The rounding rule is tested on its own at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "block_bytes.hpp"
#include "raxis/pixel_codec.hpp"

namespace {

using fixture::Order;
using namespace blockbytes;
using raxis::RatoClass;

const float nanF = std::numeric_limits<float>::quiet_NaN();
const float infF = std::numeric_limits<float>::infinity();

// Accepted ratos run from 1 to 32768 with both ends included. Exact powers of two from 2 up go to
// the shift class, 1 has a class of its own, and the rest goes to General, even 1.00000012, which
// lies a single float step above 1.
TEST(ChoosePixelCodec, ClassShiftAndLargestValue) {
    struct Row {
        float rato;
        RatoClass cls;
        unsigned shift;
        // Intensity of the stored word 0xFFFF, which is 32767 times rato rounded half up: 1.5
        // gives 49150.5 and so 49151. At rato 1 it is the largest unmarked value instead, since
        // 0xFFFF decodes to zero there.
        std::int32_t largest;
    };
    const Row rows[] = {
        {.rato = 1.0f, .cls = RatoClass::RatioOne, .shift = 0, .largest = 32767},
        {.rato = 2.0f, .cls = RatoClass::PowerOfTwo, .shift = 1, .largest = 65534},
        {.rato = 8.0f, .cls = RatoClass::PowerOfTwo, .shift = 3, .largest = 262136},
        {.rato = 16384.0f, .cls = RatoClass::PowerOfTwo, .shift = 14, .largest = 32767 * 16384},
        {.rato = 32768.0f, .cls = RatoClass::PowerOfTwo, .shift = 15, .largest = 1073709056},
        {.rato = 1.5f, .cls = RatoClass::General, .shift = 0, .largest = 49151},  // 49150.5 rounds up
        {.rato = 3.0f, .cls = RatoClass::General, .shift = 0, .largest = 98301},
        // 1.10000002384185791015625 * 32767 = 36043.70...
        {.rato = 1.1f, .cls = RatoClass::General, .shift = 0, .largest = 36044},
        {.rato = 1.00000012f, .cls = RatoClass::General, .shift = 0, .largest = 32767},    // just above 1
        {.rato = 32767.0f, .cls = RatoClass::General, .shift = 0, .largest = 1073676289},  // 32767 squared
        {.rato = 32767.5f, .cls = RatoClass::General, .shift = 0, .largest = 1073692673},  // 1073692672.5 rounds up
    };
    for (const Row& r : rows) {
        // The swap flag may change nothing but pixelSwap; class, shift, limit and functions have
        // to come out equal for both settings.
        for (bool swap : {false, true}) {
            const std::optional<raxis::PixelCodec> c = raxis::choosePixelCodec(r.rato, swap);
            ASSERT_TRUE(c.has_value()) << "rato " << r.rato;
            EXPECT_EQ(c->ratoClass, r.cls) << "rato " << r.rato;
            // The codec keeps the float widened to double, so 1.1f is held as
            // 1.10000002384185791015625 and not as the double 1.1.
            EXPECT_EQ(c->rato, static_cast<double>(r.rato));
            EXPECT_EQ(c->largestValue, r.largest) << "rato " << r.rato;
            EXPECT_EQ(c->pixelSwap, swap);
            if (r.cls == RatoClass::PowerOfTwo) {
                EXPECT_EQ(c->shift, r.shift) << "rato " << r.rato;
            }
            if (r.cls == RatoClass::RatioOne) {
                EXPECT_EQ(c->shift, 0u);
            }
            const auto decoder = r.cls == RatoClass::RatioOne     ? raxis::decodeRatioOne
                                 : r.cls == RatoClass::PowerOfTwo ? raxis::decodeShift
                                                                  : raxis::decodeGeneral;
            // Powers of two have their own decoder but share encodeGeneral, so a change to that
            // encoder affects both classes.
            const auto encoder = r.cls == RatoClass::RatioOne ? raxis::encodeRatioOne : raxis::encodeGeneral;
            EXPECT_EQ(c->decode, decoder) << "rato " << r.rato;
            EXPECT_EQ(c->encode, encoder) << "rato " << r.rato;
        }
    }
}

TEST(ChoosePixelCodec, RejectsRatoOutsideOneTo32768) {
    // 0.99999994f is the float just below 1 and 32768.004f the one just above 32768, so both
    // limits are tested one step outside. 65536 shows that being a power of two is not enough.
    const float rows[] = {0.0f,     -0.0f,      0.999f,   0.99999994f, -1.0f, -infF,
                          32768.5f, 32768.004f, 65536.0f, infF,        nanF,  -nanF};
    for (float rato : rows) EXPECT_FALSE(raxis::choosePixelCodec(rato, false).has_value()) << "rato " << rato;
}

// Every rato used below is accepted; a codec without functions would only crash.
raxis::PixelCodec codecFor(float rato, bool swap) {
    const std::optional<raxis::PixelCodec> c = raxis::choosePixelCodec(rato, swap);
    if (!c || !c->decode || !c->encode) throw std::runtime_error("no codec for rato " + std::to_string(rato));
    return *c;
}

// With pixelSwap set the file's pixels are in the byte order opposite to the host's,
// so the line buffer holds the value's bytes in that order.
Order bufferOrder(bool swap) { return swap ? opposite(hostOrder()) : hostOrder(); }

// Worked values from the table: 0x8005 has 5 in its lower bits, which gives 5 shifted left by 3 =
// 40 at rato 8, and 7.5 rounded up to 8 at rato 1.5. 0xAAAB holds 10923 units, and times 3 that is
// 32769.
TEST(PixelDecoders, StoredValuesInEitherBufferOrder) {
    struct Row {
        float rato;
        std::uint16_t stored;  // as the file's byte order spells it
        std::int32_t intensity;
    };
    const Row rows[] = {
        // Unmarked values are themselves in every class.
        {1.0f, 1000, 1000},
        {1.0f, 32767, 32767},
        {1.0f, 0, 0},
        {8.0f, 1000, 1000},
        {8.0f, 32767, 32767},
        {8.0f, 0, 0},
        {1.5f, 1000, 1000},
        {1.5f, 32767, 32767},
        {1.5f, 0, 0},
        // RatioOne: a marked value is zero.
        {1.0f, 0x8005, 0},
        {1.0f, 0xFFFF, 0},
        {1.0f, 0x8000, 0},
        {1.0f, 0x7FFF, 32767},
        // PowerOfTwo, k 3.
        {8.0f, 0x8005, 40},
        {8.0f, 0x8000, 0},
        {8.0f, 0xFFFF, 262136},
        {8.0f, 0x0580, 1408},
        {32768.0f, 0xFFFF, 1073709056},
        // General.
        {1.5f, 0x8005, 8},
        {1.5f, 0x8001, 2},
        {1.5f, 0xFFFF, 49151},
        {3.0f, 0xAAAB, 32769},
        {1.1f, 0xFFFF, 36044},
    };
    for (const Row& r : rows) {
        for (bool swap : {false, true}) {
            const raxis::PixelCodec c = codecFor(r.rato, swap);
            const std::uint16_t word = bufferWord(r.stored, bufferOrder(swap));
            EXPECT_EQ(c.decode(word, c), r.intensity)
                << "rato " << r.rato << " stored 0x" << std::hex << r.stored << (swap ? " swapped" : "");
        }
    }
}

// 0x8005 lies in the buffer as 80 05 or 05 80; which value that is depends on pixelSwap.
TEST(PixelDecoders, SwapSelectsWhichOfTheTwoBytesIsHigh) {
    const raxis::PixelCodec plain = codecFor(8.0f, false), swapped = codecFor(8.0f, true);
    // Puts the word in the order foreign to the host, which fits the swapped codec; the plain one
    // sees the two bytes exchanged, finds the top bit clear and returns 0x0580 = 1408 unscaled.
    const std::uint16_t asFile = bufferWord(0x8005, opposite(hostOrder()));
    EXPECT_EQ(swapped.decode(asFile, swapped), 40);
    EXPECT_EQ(plain.decode(asFile, plain), 1408);  // read unswapped it is 0x0580
}

// At rato 8 an intensity that rounds to 32767 or less is stored directly. Above that it is divided
// by rato, rounded and marked: 100000 / 8 = 12500 = 0x30D4, and with the top bit 0xB0D4. The
// quotient is capped at 32767, so huge values and NaN end at 0xFFFF, while negative ones are
// stored as 0.
TEST(PixelEncoders, IntensitiesInEitherBufferOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        float rato;
        double intensity;
        std::uint16_t stored;    // as the file's byte order spells it
        std::int32_t decodesTo;  // by the same codec
    };
    // At rato 1 the cut-off is applied before rounding: 32766.5 is still stored as 32767, while
    // 32767.0 itself becomes 0xFFFF and reads back as zero.
    const Row rows[] = {
        {.rato = 1.0f, .intensity = 32766.4, .stored = 32766, .decodesTo = 32766},
        {.rato = 1.0f, .intensity = 32766.5, .stored = 32767, .decodesTo = 32767},
        {.rato = 1.0f, .intensity = 32767.0, .stored = 0xFFFF, .decodesTo = 0},
        {.rato = 1.0f, .intensity = 40000.0, .stored = 0xFFFF, .decodesTo = 0},
        {.rato = 1.0f, .intensity = 0.4, .stored = 0, .decodesTo = 0},
        {.rato = 1.0f, .intensity = 0.5, .stored = 1, .decodesTo = 1},
        {.rato = 1.0f, .intensity = 2.5, .stored = 3, .decodesTo = 3},
        {.rato = 1.0f, .intensity = 0.0, .stored = 0, .decodesTo = 0},
        {.rato = 1.0f, .intensity = -0.0, .stored = 0, .decodesTo = 0},
        {.rato = 1.0f, .intensity = -5.0, .stored = 0, .decodesTo = 0},
        {.rato = 1.0f, .intensity = inf, .stored = 0xFFFF, .decodesTo = 0},
        {.rato = 1.0f, .intensity = -inf, .stored = 0, .decodesTo = 0},
        {.rato = 1.0f, .intensity = nan, .stored = 0xFFFF, .decodesTo = 0},
        {.rato = 8.0f, .intensity = 32767.0, .stored = 0x7FFF, .decodesTo = 32767},
        {.rato = 8.0f, .intensity = 32767.4, .stored = 0x7FFF, .decodesTo = 32767},
        {.rato = 8.0f, .intensity = 32767.5, .stored = 0x9000, .decodesTo = 32768},
        {.rato = 8.0f, .intensity = 100000.0, .stored = 0xB0D4, .decodesTo = 100000},
        {.rato = 8.0f, .intensity = 262135.0, .stored = 0xFFFF, .decodesTo = 262136},
        {.rato = 8.0f, .intensity = 262136.0, .stored = 0xFFFF, .decodesTo = 262136},
        {.rato = 8.0f, .intensity = 1e12, .stored = 0xFFFF, .decodesTo = 262136},
        {.rato = 8.0f, .intensity = nan, .stored = 0xFFFF, .decodesTo = 262136},
        {.rato = 8.0f, .intensity = -inf, .stored = 0, .decodesTo = 0},
        {.rato = 1.5f, .intensity = 32767.5, .stored = 0xD555, .decodesTo = 32768},
        {.rato = 1.5f, .intensity = 49150.9, .stored = 0xFFFF, .decodesTo = 49151},
        {.rato = 1.5f, .intensity = 49151.0, .stored = 0xFFFF, .decodesTo = 49151},
        {.rato = 3.0f, .intensity = 32768.0, .stored = 0xAAAB, .decodesTo = 32769},
        {.rato = 3.0f, .intensity = 0.5, .stored = 1, .decodesTo = 1},
        // Divided by rato (3.2999999523162842) the sum is 16384.499999999996 and rounds down;
        // times the reciprocal of rato it would be 16384.5 and round up.
        {.rato = 3.3f, .intensity = 54068.84921872615, .stored = 0xC000, .decodesTo = 54067},
        {.rato = 32768.0f, .intensity = 1073709055.0, .stored = 0xFFFF, .decodesTo = 1073709056},
        {.rato = 32768.0f, .intensity = 1073709056.0, .stored = 0xFFFF, .decodesTo = 1073709056},
    };
    for (const Row& r : rows) {
        for (bool swap : {false, true}) {
            const raxis::PixelCodec c = codecFor(r.rato, swap);
            const std::uint16_t word = c.encode(r.intensity, c);
            EXPECT_EQ(readWord(word, bufferOrder(swap)), r.stored)
                << "rato " << r.rato << " intensity " << r.intensity << (swap ? " swapped" : "");
            // Decodes the raw word without reordering it, since encoder and decoder of one codec
            // have to agree on the buffer order.
            EXPECT_EQ(c.decode(word, c), r.decodesTo) << "rato " << r.rato << " intensity " << r.intensity;
        }
    }
}

// A swapped encoder hands back the plain result with its two bytes exchanged: on a
// little-endian host 0x9000 comes back as 0x0090 and 0x7FFF as 0xFF7F.
TEST(PixelEncoders, SwappedResultIsTheByteReversedWord) {
    const raxis::PixelCodec plain = codecFor(8.0f, false), swapped = codecFor(8.0f, true);
    for (double x : {32767.5, 32767.0, 100000.0, 12.0}) {
        const std::uint16_t a = plain.encode(x, plain), b = swapped.encode(x, swapped);
        EXPECT_EQ(b, raxis::swapInt16(a)) << "intensity " << x;
    }
    // Literal results check the reversal without going through swapInt16, which the loop above
    // relies on.
    if (hostLittleEndian()) {
        EXPECT_EQ(swapped.encode(32767.5, swapped), 0x0090);
        EXPECT_EQ(swapped.encode(32767.0, swapped), 0xFF7F);
    }
}

TEST(RoundHalfUp, FloorOfXPlusHalfInDouble) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    struct Row {
        double x;
        std::int32_t expected;
    };
    const Row rows[] = {
        {2.5, 3},
        {-2.5, -2},
        {std::nextafter(2.5, 0.0), 2},  // 2.4999999999999996
        {2.4999, 2},
        {-0.5, 0},
        {-0.6, -1},
        {-1.5, -1},
        {0.0, 0},
        {32766.5, 32767},
        {1073709055.5, 1073709056},
        // x + 0.5 rounds to 1.0 in double before the floor: the rule as written gives 1.
        {0.49999999999999994, 1},
        {2147483646.4, 2147483646},
        {1e10, hi},
        {-1e10, lo},
        {nan, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(raxis::roundHalfUp(r.x), r.expected) << "x " << r.x;
        // The non-negative form is compared within a limited range; the upper bound keeps out the
        // rows near and beyond the 32-bit limit, and NaN fails both comparisons.
        if (r.x >= 0.0 && r.x < 2147483646.0) {
            EXPECT_EQ(raxis::roundHalfUpNonNegative(r.x), r.expected) << "non-negative form, x " << r.x;
        }
    }
}

}  // namespace
