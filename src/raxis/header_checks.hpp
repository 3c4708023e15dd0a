// Repairs and bounds of a header in host order, text clean-up and the memo stamp.
// Repairs are silent; the caller reports a rejection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "raxis/ip_header.hpp"

namespace raxis {

inline constexpr std::int32_t maxImagePixels = 10000;
inline constexpr float defaultPixelSize = 0.05f;
inline constexpr std::int32_t cameraTypeCodeLimit = 256;

// Makes zPixels agree with recordCount and xPixels fit recordLength, defaults missing
// pixel sizes and clears an out-of-range camera code. False when the image size is
// out of bounds afterwards (the header is then left as far as it got).
bool normaliseHeader(IpHeader& header);

bool checkPixelSizesMatch(const IpHeader& file1, const IpHeader& file2);

// Trailing blanks and NULs of one text field become NULs.
void trimTextField(char* field, std::size_t length);
void trimHeaderText(IpHeader& header);
void trimExtBlockDosText(ExtBlockDos& block);
void trimExtBlockStdText(ExtBlockStd& block);
// Both blocks of a record, block 2 by its layout.
void trimHeaderRecord(HeaderRecord& record);

// Appends "," + programName + "/" + date to memo while there is room (just the stamp
// for an empty memo); a memo without room stays as it was.
void stampMemo(IpHeader& header, std::string_view programName, std::string_view date);

// Today's local date as "%Y-%m-%d".
std::string localDate();

}  // namespace raxis
