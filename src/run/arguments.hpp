// The argument texts of a run: which are accepted, and the numbers and offsets they give.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "raxis/ip_header.hpp"

namespace tarel {

// Blanks then a digit, a sign or a point: nothing after that first character counts.
bool looksNumeric(std::string_view text);
// The leading decimal number ([+-]digits[.digits][e[+-]digits]); 0 when there is none.
double toDouble(std::string_view text);
// The leading [+-]digits, saturated to the 32-bit range; 0 when there are none.
std::int32_t toInt32(std::string_view text);

struct OffsetChoice {
    bool autoOffset = false;
    std::int32_t xOffset = 0;
    std::int32_t zOffset = 0;
};

struct ArgumentTexts {
    std::string_view coefficient1, coefficient2, xOffset, zOffset, pad;
};

// Image sizes after header normalisation; explicit offsets must leave an overlap.
struct ImageSizes {
    std::int32_t w1, h1, w2, h2;
};
ImageSizes imageSizes(const raxis::IpHeader& file1, const raxis::IpHeader& file2);

// Null when the list is rejected.
std::optional<OffsetChoice> parseRunArguments(const ArgumentTexts& texts, const ImageSizes& sizes);
// Offsets given as numbers; null when they leave no overlap.
std::optional<OffsetChoice> explicitOffsets(std::int32_t dx, std::int32_t dz, const ImageSizes& sizes);
// Offsets given as numbers or as auto (none), which must be asked for both or neither; null
// when they are refused.
std::optional<OffsetChoice> requestedOffsets(std::optional<std::int32_t> dx, std::optional<std::int32_t> dz,
                                             const ImageSizes& sizes);

bool centresRecorded(const raxis::IpHeader& file1, const raxis::IpHeader& file2);
// Offsets from file 1's centre to file 2's, rounded half up.
OffsetChoice autoOffset(const raxis::IpHeader& file1, const raxis::IpHeader& file2);

}  // namespace tarel
