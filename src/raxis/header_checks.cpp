/*
 * Corrects header values in place and rejects image sizes out of bounds, strips text padding and
 * stamps the memo, with no state kept between calls. Trimming walks the field tables, so a text
 * row added there is covered without a change here.
 */
#include "raxis/header_checks.hpp"

#include <cstring>
#include <ctime>

namespace raxis {

bool normaliseHeader(IpHeader& h) {
    if (h.zPixels != h.recordCount) h.zPixels = h.recordCount;
    // Doubled in 64 bits: xPixels may hold anything a file says.
    if (2 * static_cast<std::int64_t>(h.xPixels) > h.recordLength) h.xPixels = h.recordLength / 2;
    // Tested after the repairs, so a negative recordLength is caught too: -10 with xPixels 5 gives
    // xPixels -5.
    if (h.xPixels <= 0 || h.xPixels > maxImagePixels || h.zPixels <= 0 || h.zPixels > maxImagePixels) return false;
    // Negated so that NaN gets the default as well as zero and negative sizes.
    if (!(h.xPixelSize > 0.0f)) h.xPixelSize = defaultPixelSize;
    if (!(h.zPixelSize > 0.0f)) h.zPixelSize = defaultPixelSize;
    if (h.cameraTypeCode >= cameraTypeCodeLimit) h.cameraTypeCode = 0;
    return true;
}

// Exact comparison: a NaN size matches nothing, not even itself.
bool checkPixelSizesMatch(const IpHeader& file1, const IpHeader& file2) {
    return file1.xPixelSize == file2.xPixelSize && file1.zPixelSize == file2.zPixelSize;
}

void trimTextField(char* field, std::size_t length) {
    // Counting down inside the test keeps the unsigned index from wrapping, and length 0 does
    // nothing.
    for (std::size_t i = length; i-- > 0;) {
        if (field[i] != '\0' && field[i] != ' ') break;
        field[i] = '\0';
    }
}

namespace {
template <class Block>
void trimTexts(Block& block) {
    for (const HeaderField& f : fieldsOf<Block>)
        if (f.isText()) trimTextField(reinterpret_cast<char*>(&block) + f.offset, f.length());
}
}  // namespace

void trimHeaderText(IpHeader& header) { trimTexts(header); }
void trimExtBlockDosText(ExtBlockDos& block) { trimTexts(block); }
void trimExtBlockStdText(ExtBlockStd& block) { trimTexts(block); }

void trimHeaderRecord(HeaderRecord& record) {
    trimHeaderText(record.header);
    // The layouts put text at different offsets, so the wrong table could blank bytes of numbers.
    if (record.oldLayout)
        trimExtBlockDosText(record.block2.dos);
    else
        trimExtBlockStdText(record.block2.standard);
}

void stampMemo(IpHeader& header, std::string_view programName, std::string_view date) {
    constexpr std::size_t capacity = sizeof header.memo;
    const std::string stamp = std::string(programName) + "/" + std::string(date);
    // A full memo has no NUL, so the search is bounded and length becomes 80, which is refused
    // below.
    const void* nul = std::memchr(header.memo, '\0', capacity);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - header.memo) : capacity;
    // Room for "," + stamp + NUL; a longer name or date than usual must not overrun the field.
    const std::size_t room = capacity - (programName.size() + 12);
    if (length == 0) {
        if (stamp.size() + 1 > capacity) return;
        std::memcpy(header.memo, stamp.data(), stamp.size());
        header.memo[stamp.size()] = '\0';
        return;
    }
    // With a 3-character name and 10-character date, a 64-byte memo just fits: 64 + 1 + 14 + 1 =
    // 80.
    if (length >= room || length + 1 + stamp.size() + 1 > capacity) return;
    header.memo[length] = ',';
    std::memcpy(header.memo + length + 1, stamp.data(), stamp.size());
    header.memo[length + 1 + stamp.size()] = '\0';
}

std::string localDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) return {};
    return text;
}

}  // namespace raxis
