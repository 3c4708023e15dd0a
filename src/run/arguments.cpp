/*
 * Checks and converts the texts of a run's arguments and settles the x and z offsets between two
 * images. parseRunArguments screens the texts and hands the offsets, unset where "auto" was given,
 * to requestedOffsets, which either reports the automatic choice or has explicitOffsets check the
 * range. For the automatic choice the values come from the header centres through autoOffset, with
 * centresRecorded telling whether those centres lie inside their images.
 */
#include "run/arguments.hpp"

#include <cstdlib>
#include <limits>
#include <string>

#include "raxis/pixel_codec.hpp"

namespace tarel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::size_t skipWhiteSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    return i;
}

std::size_t skipDigits(std::string_view text, std::size_t i) {
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

}  // namespace

// Judges by the first character after leading spaces alone: "3x" passes, and the converters then
// read its 3.
bool looksNumeric(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return isDigit(c) || c == '+' || c == '-' || c == '.';
}

double toDouble(std::string_view text) {
    // Only plain decimal forms count: the longest prefix [+-]digits[.digits][e[+-]digits].
    const std::size_t start = skipWhiteSpace(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t intEnd = skipDigits(text, i);
    std::size_t end = intEnd;
    bool digits = intEnd > i;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fracEnd = skipDigits(text, end + 1);
        // A point needs a digit on at least one side: "5." and ".5" are taken whole, while "."
        // alone gives 0.
        if (digits || fracEnd > end + 1) {
            digits = true;
            end = fracEnd;
        }
    }
    if (!digits) return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const std::size_t expEnd = skipDigits(text, e);
        // An exponent without digits is left out, so "2e+" reads as 2.
        if (expEnd > e) end = expEnd;
    }
    // The prefix is plain decimal, so strtod (in the C locale this program never leaves)
    // rounds it correctly and cannot wander into hexadecimal, inf or nan.
    const std::string number(text.substr(start, end - start));
    // strtod needs the terminating null that the copy has and a string_view need not have.
    return std::strtod(number.c_str(), nullptr);
}

// Reads up to the first character that is not a digit: "12.7" gives 12, and a text without digits
// gives 0.
std::int32_t toInt32(std::string_view text) {
    std::size_t i = skipWhiteSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated past the 32-bit range only as far as needed to saturate.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at every digit keeps the next multiplication by ten far inside 64 bits. The
        // limit is 2^31, not 2^31 - 1, so that "-2147483648" comes out exactly; the positive side
        // is cut down after the sign is applied.
        if (value > limit) value = limit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

ImageSizes imageSizes(const raxis::IpHeader& file1, const raxis::IpHeader& file2) {
    return ImageSizes{file1.xPixels, file1.zPixels, file2.xPixels, file2.zPixels};
}

std::optional<OffsetChoice> parseRunArguments(const ArgumentTexts& t, const ImageSizes& s) {
    if (!looksNumeric(t.coefficient1) || !looksNumeric(t.coefficient2) || !looksNumeric(t.pad)) return std::nullopt;
    // An offset is "auto" exactly, or a number; none for auto.
    std::optional<std::int32_t> offsets[2];
    const std::string_view texts[2] = {t.xOffset, t.zOffset};
    for (int i = 0; i < 2; ++i) {
        if (texts[i] == "auto") continue;
        if (!looksNumeric(texts[i])) return std::nullopt;
        offsets[i] = toInt32(texts[i]);
    }
    return requestedOffsets(offsets[0], offsets[1], s);
}

std::optional<OffsetChoice> explicitOffsets(std::int32_t dx, std::int32_t dz, const ImageSizes& s) {
    // With w1 = 100 and w2 = 80, dx may run from -99 to 79: the shifts for which x + dx falls
    // inside image 2 for at least one x of image 1.
    if (!(-s.w1 < dx && dx < s.w2 && -s.h1 < dz && dz < s.h2)) return std::nullopt;
    return OffsetChoice{false, dx, dz};
}

std::optional<OffsetChoice> requestedOffsets(std::optional<std::int32_t> dx, std::optional<std::int32_t> dz,
                                             const ImageSizes& sizes) {
    // The zeros are placeholders, not a measured offset.
    if (!dx && !dz) return OffsetChoice{true, 0, 0};
    // One automatic offset beside one given number is refused.
    if (!dx || !dz) return std::nullopt;
    return explicitOffsets(*dx, *dz, sizes);
}

bool centresRecorded(const raxis::IpHeader& file1, const raxis::IpHeader& file2) {
    auto inside = [](float centre, std::int32_t pixels) {
        const double c = centre;
        // A NaN centre fails here, and a centre equal to the pixel count is already outside.
        return 0.0 <= c && c < static_cast<double>(pixels);
    };
    return inside(file1.xCentre, file1.xPixels) && inside(file1.zCentre, file1.zPixels) &&
           inside(file2.xCentre, file2.xPixels) && inside(file2.zCentre, file2.zPixels);
}

OffsetChoice autoOffset(const raxis::IpHeader& file1, const raxis::IpHeader& file2) {
    const double dx = static_cast<double>(file2.xCentre) - static_cast<double>(file1.xCentre);
    const double dz = static_cast<double>(file2.zCentre) - static_cast<double>(file1.zCentre);
    // Halves round upward: centres 510 and 512.5 give 3, the same two exchanged give -2.
    return OffsetChoice{true, raxis::roundHalfUp(dx), raxis::roundHalfUp(dz)};
}

}  // namespace tarel
