// Stored 16-bit pixel values <-> intensities. A stored value with bit 15 clear is the
// intensity itself; with bit 15 set (the overflow mark) its low 15 bits times rato are,
// except at rato 1, where a marked value means zero.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "raxis/byte_order.hpp"

namespace raxis {

// floor(x + 0.5) in double, as a 32-bit integer; NaN gives 0 and values beyond
// the 32-bit range saturate, so every double has a defined result.
inline std::int32_t roundHalfUp(double x) {
    const double r = std::floor(x + 0.5);
    if (!(r == r)) return 0;
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// roundHalfUp for 0 <= x < 2^31 - 1: truncation of a positive value is its floor,
// and it vectorises where floor may not.
inline std::int32_t roundHalfUpNonNegative(double x) { return static_cast<std::int32_t>(x + 0.5); }

enum class RatoClass { RatioOne, PowerOfTwo, General };

inline constexpr std::uint16_t overflowMark = 0x8000;
inline constexpr std::uint16_t magnitudeMask = 0x7FFF;
inline constexpr std::int32_t largestUnmarked = 32767;
inline constexpr std::uint16_t saturatedValue = 0xFFFF;

struct PixelCodec;
using Decoder = std::int32_t (*)(std::uint16_t stored, const PixelCodec& codec);
using Encoder = std::uint16_t (*)(double intensity, const PixelCodec& codec);

struct PixelCodec {
    RatoClass ratoClass = RatoClass::RatioOne;
    double rato = 1.0;
    std::uint8_t shift = 0;
    std::int32_t largestValue = largestUnmarked;
    bool pixelSwap = false;
    Decoder decode = nullptr;
    Encoder encode = nullptr;
};

// The ratos a file may have.
inline constexpr double lowestRato = 1.0;
inline constexpr double highestRato = 32768.0;

// Null when rato is below lowestRato, above highestRato or not a number.
std::optional<PixelCodec> choosePixelCodec(float rato, bool pixelSwap);

// The codec's rules, once per value on host-order values (these serve the per-value
// decoders and encoders below) and once per lane of a line (further down). The two forms
// must agree value for value: a change of the rule is made in both, here.
inline std::int32_t decodeRatioOneHost(std::uint16_t v) { return (v & overflowMark) ? 0 : v; }
inline std::int32_t decodeShiftHost(std::uint16_t v, unsigned shift) {
    const std::int32_t m = v & magnitudeMask;
    return (v & overflowMark) ? (m << shift) : m;
}
inline std::int32_t decodeGeneralHost(std::uint16_t v, double rato) {
    const std::int32_t m = v & magnitudeMask;
    return (v & overflowMark) ? roundHalfUpNonNegative(m * rato) : m;
}

// Host-order result; RatioOne passes its rato (1) and never takes the marked step,
// since its largestValue is 32767.
inline std::uint16_t encodeHost(double x, std::int32_t largestValue, double rato) {
    if (!(x < largestValue)) return saturatedValue;
    if (!(x > 0.0)) return 0;
    const std::int32_t r = roundHalfUpNonNegative(x);
    if (r <= largestUnmarked) return static_cast<std::uint16_t>(r);
    return static_cast<std::uint16_t>(roundHalfUpNonNegative(x / rato) | overflowMark);
}

// --- The lane form: class and pixel order fixed at compile time, branch-free ------------
//
// Sums of background-subtracted frames change sign at random, so branches would
// mispredict; selects over values computed for every lane let the compiler vectorise the
// line loops. The helpers are always inlined, so that each kernel entry is compiled whole
// for its instruction set.
#define RAXIS_LANE [[gnu::always_inline]] inline

struct LaneCodec {
    unsigned shift;
    double rato;
    double inverseRato;  // exact for a power of two, so a product equals the quotient
    double largest;
    double beyondLargest;  // stands in for every saturating value, NaN included
    double belowLowest;    // -beyondLargest: stands in for every sum far below zero
    std::int32_t largestValue;
    std::uint32_t half;  // 2^(shift - 1): rounds half up in a right shift by `shift`

    explicit LaneCodec(const PixelCodec& codec)
        : shift(codec.shift),
          rato(codec.rato),
          inverseRato(1.0 / codec.rato),
          largest(static_cast<double>(codec.largestValue)),
          beyondLargest(static_cast<double>(codec.largestValue) + 1.0),
          belowLowest(-beyondLargest),
          largestValue(codec.largestValue),
          half(codec.shift == 0 ? 0u : 1u << (codec.shift - 1)) {}
};

// The overflow mark as it lies in a line buffer.
template <bool Swap>
inline constexpr std::uint16_t storedMark = toHostOrder<Swap>(overflowMark);

// The lanes avoid selects with a constant arm where a conversion follows: GCC moves the
// conversion into both arms (folding it on the constant), so that the vector select then
// works in lanes of another width than its comparison and must widen or narrow the mask
// first, which cost its double lanes about a third more time than clang's. Masks made by
// arithmetic and bounds held in variables keep each select at the width of its comparison.
template <RatoClass C, bool Swap>
RAXIS_LANE std::int32_t decodeLane(std::uint16_t stored, const LaneCodec& codec) {
    const std::uint16_t v = toHostOrder<Swap>(stored);
    const std::int32_t m = v & magnitudeMask;
    const std::uint32_t mark = v >> 15;
    if constexpr (C == RatoClass::RatioOne)
        return m & static_cast<std::int32_t>(mark - 1);  // all bits of m when unmarked, none when marked
    else if constexpr (C == RatoClass::PowerOfTwo)
        return m << (codec.shift & (0u - mark));  // shifted by k when marked, by 0 when not
    else
        return mark != 0 ? static_cast<std::int32_t>(m * codec.rato + 0.5) : m;
}

// Saturating values are clamped to largestValue + 1 and those far below zero to
// -(largestValue + 1) before the conversions, so that all are defined; saturation shows as
// a rounded value above largestValue (an unsaturated x < largestValue rounds to at most
// largestValue), and a sum of zero or less as a rounded value of zero or less (truncation
// of x + 0.5 goes toward zero), which stores 0.
RAXIS_LANE double clampedLane(double x, const LaneCodec& codec) {
    const double clamped = x < codec.largest ? x : codec.beyondLargest;
    return clamped > codec.belowLowest ? clamped : codec.belowLowest;
}

template <RatoClass C, bool Swap>
RAXIS_LANE std::uint16_t encodeLane(double x, const LaneCodec& codec) {
    const double clamped = clampedLane(x, codec);
    const std::int32_t rounded = static_cast<std::int32_t>(clamped + 0.5);
    std::int32_t value = rounded > 0 ? rounded : 0;
    if constexpr (C != RatoClass::RatioOne) {
        const double scaled = C == RatoClass::PowerOfTwo ? clamped * codec.inverseRato : clamped / codec.rato;
        const std::int32_t marked = static_cast<std::int32_t>(scaled + 0.5) | overflowMark;
        value = rounded <= largestUnmarked ? value : marked;
    }
    value = rounded > codec.largestValue ? saturatedValue : value;
    return toHostOrder<Swap>(static_cast<std::uint16_t>(value));
}

// encodeLane's value for a rounded sum known to need no mark (at most largestUnmarked).
template <bool Swap>
RAXIS_LANE std::uint16_t encodeUnmarkedLane(std::int32_t rounded, const LaneCodec& codec) {
    std::int32_t value = rounded > 0 ? rounded : 0;
    value = rounded > codec.largestValue ? saturatedValue : value;
    return toHostOrder<Swap>(static_cast<std::uint16_t>(value));
}

// The encoder on an exact integer sum: floor(v / 2^k + 0.5) is (v + 2^(k-1)) >> k. The
// marked step of a General encoder divides by rato, which has no integer form: its value
// here is left undefined, and a caller that finds such a sum (dividesLane) encodes it in double.
template <RatoClass C, bool Swap>
RAXIS_LANE std::uint16_t encodeIntegerLane(std::int32_t v, const LaneCodec& codec) {
    const std::int32_t positive = v > 0 ? v : 0;
    std::int32_t value = positive;
    if constexpr (C == RatoClass::PowerOfTwo) {
        const std::int32_t marked =
            static_cast<std::int32_t>((static_cast<std::uint32_t>(positive) + codec.half) >> codec.shift) |
            overflowMark;
        value = positive <= largestUnmarked ? positive : marked;
    }
    value = v >= codec.largestValue ? saturatedValue : value;
    return toHostOrder<Swap>(static_cast<std::uint16_t>(value));
}

// Whether a General encoder would take its dividing marked step for the integer sum v.
template <RatoClass C>
RAXIS_LANE std::uint32_t dividesLane(std::int32_t v, const LaneCodec& codec) {
    if constexpr (C == RatoClass::General)
        return static_cast<std::uint32_t>(v > largestUnmarked) & static_cast<std::uint32_t>(v < codec.largestValue);
    else
        return 0;
}

// --- Per value, with the class and pixel order held in the codec ------------------------

std::int32_t decodeRatioOne(std::uint16_t stored, const PixelCodec& codec);
std::int32_t decodeShift(std::uint16_t stored, const PixelCodec& codec);
std::int32_t decodeGeneral(std::uint16_t stored, const PixelCodec& codec);
std::uint16_t encodeRatioOne(double intensity, const PixelCodec& codec);
std::uint16_t encodeGeneral(double intensity, const PixelCodec& codec);

}  // namespace raxis
