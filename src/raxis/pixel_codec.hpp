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

// Null when rato is below 1, above 32768 or not a number.
std::optional<PixelCodec> choosePixelCodec(float rato, bool pixelSwap);

// The per-value rules on host-order values; the line kernels inline these.
inline std::uint16_t toHostOrder(std::uint16_t stored, bool swap) { return swap ? swapInt16(stored) : stored; }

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

std::int32_t decodeRatioOne(std::uint16_t stored, const PixelCodec& codec);
std::int32_t decodeShift(std::uint16_t stored, const PixelCodec& codec);
std::int32_t decodeGeneral(std::uint16_t stored, const PixelCodec& codec);
std::uint16_t encodeRatioOne(double intensity, const PixelCodec& codec);
std::uint16_t encodeGeneral(double intensity, const PixelCodec& codec);

}  // namespace raxis
