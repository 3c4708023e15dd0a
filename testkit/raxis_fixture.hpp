// Writes R-AXIS files for tests with any header values, consistent or not, by byte
// offset and independently of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

enum class Order { Little, Big };

using Bytes = std::vector<std::uint8_t>;

void putU16(Bytes& bytes, std::size_t offset, std::uint16_t value, Order order);
void putU32(Bytes& bytes, std::size_t offset, std::uint32_t value, Order order);
std::uint16_t getU16(const Bytes& bytes, std::size_t offset, Order order);
std::uint32_t getU32(const Bytes& bytes, std::size_t offset, Order order);
std::uint32_t floatBits(float value);
float bitsFloat(std::uint32_t bits);

// Byte offsets of block-1 fields (block 2 begins at 1024).
namespace at {
inline constexpr std::size_t memo = 92;
inline constexpr std::size_t cameraTypeCode = 448;
inline constexpr std::size_t xCentre = 540;
inline constexpr std::size_t zCentre = 544;
inline constexpr std::size_t xPixels = 768;
inline constexpr std::size_t zPixels = 772;
inline constexpr std::size_t xPixelSize = 776;
inline constexpr std::size_t zPixelSize = 780;
inline constexpr std::size_t recordLength = 784;
inline constexpr std::size_t recordCount = 788;
inline constexpr std::size_t rato = 800;
inline constexpr std::size_t block2 = 1024;
inline constexpr std::size_t dosMarker = block2 + 26;  // int16, old MS-DOS layout
inline constexpr std::size_t stdMarker = block2 + 72;  // int32, standard layout
}  // namespace at

// The record length a detector writes for an image xPixels wide: two bytes a pixel, never
// below the 2048-byte header record; a little-endian (old MS-DOS) header rounds it up to a
// multiple of 512. The tests' one statement of the rule.
std::int32_t naturalRecordLength(std::int32_t xPixels, Order headerOrder);

struct RaxisFile {
    // A little-endian header carries block 2 in the old MS-DOS layout, a big-endian one the standard layout.
    Order headerOrder = Order::Big;
    // Byte order of the stored pixel values. The marker written for "opposite to the header"
    // has every byte nonzero, so it reads the same on either kind of host.
    Order pixelOrder = Order::Big;
    // A raw pixelOrderMarker value instead (written in the header's byte order).
    std::optional<std::int32_t> marker;

    std::int32_t xPixels = 4;
    std::int32_t zPixels = 3;
    // Default: naturalRecordLength(xPixels, headerOrder).
    std::optional<std::int32_t> recordLength;
    // Default: zPixels.
    std::optional<std::int32_t> recordCount;
    float xPixelSize = 0.1f;
    float zPixelSize = 0.1f;
    float rato = 1.0f;
    float xCentre = 1.0f;
    float zCentre = 1.0f;
    std::int32_t cameraTypeCode = 0;
    // Copied into the 80-byte field; the rest of the field is NUL.
    std::string memo = "fixture";

    // The bytes of every record that carry nothing (record 0 past the two blocks, each line
    // record past its xPixels values) hold this.
    std::uint8_t unusedFill = 0;

    // Stored values (host numbers, written in pixelOrder), line by line with xPixels values
    // each, for recordCount lines; missing values are 0.
    std::vector<std::uint16_t> pixels;

    // Raw 32-bit numbers at file offsets, written in the header's byte order after the rest.
    std::vector<std::pair<std::size_t, std::uint32_t>> words;
    // Raw bytes at file offsets, applied last.
    std::vector<std::pair<std::size_t, Bytes>> patches;
    // Cut or zero-extend the file to this length.
    std::optional<std::size_t> length;

    std::int32_t effectiveRecordLength() const;
    std::int32_t effectiveRecordCount() const;
    Bytes build() const;
    void writeTo(const std::filesystem::path& path) const;
};

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace fixture
