// Arbitrary 2048-byte header records through everything that reads a header: byte-order
// classification and conversion, pixel order, normalisation, text clean-up, the memo stamp,
// the codec choice and the codec itself, and the geometry derived from the header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/arguments.hpp"
#include "run/line_kernels.hpp"
#include "run/messages.hpp"
#include "run/output_plan.hpp"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

void exerciseCodec(const raxis::PixelCodec& codec, const std::uint8_t* data, std::size_t size) {
    require(codec.decode != nullptr && codec.encode != nullptr);
    require(codec.rato >= 1.0 && codec.rato <= 32768.0);
    for (std::size_t i = 0; i + 2 <= size && i < 64; i += 2) {
        std::uint16_t stored;
        std::memcpy(&stored, data + i, 2);
        const std::int32_t intensity = codec.decode(stored, codec);
        require(intensity >= 0);
        // An unmarked value below the largest plain value is its own intensity and encodes back.
        const std::uint16_t host = raxis::toHostOrder(stored, codec.pixelSwap);
        if (host < raxis::largestUnmarked) {
            require(intensity == host);
            require(codec.encode(intensity, codec) == stored);
        }
        double wide = 0.0;
        if (i + sizeof wide <= size) std::memcpy(&wide, data + i, sizeof wide);
        codec.encode(wide, codec);
        codec.encode(intensity * -1.5 + 0.5, codec);
    }
}

void exerciseHeader(const std::uint8_t* data, std::size_t size, bool hostLittleEndian) {
    raxis::HeaderRecord record;
    std::size_t at = 0;
    auto readBlock = [&](void* destination) {
        std::memcpy(destination, data + at, raxis::blockSize);
        at += raxis::blockSize;
        return true;
    };
    require(raxis::readHeaderRecord(readBlock, record, hostLittleEndian));

    // Conversion is its own inverse, byte for byte, NaN patterns included: back to file
    // order gives the bytes read.
    raxis::HeaderRecord asRead = record;
    raxis::convertHeader(asRead);
    require(std::memcmp(&asRead.header, data, raxis::blockSize) == 0);
    require(std::memcmp(&asRead.block2, data + raxis::blockSize, raxis::blockSize) == 0);

    raxis::IpHeader& h = record.header;
    const raxis::IpHeader asConverted = h;
    if (raxis::normaliseHeader(h)) {
        require(h.zPixels == h.recordCount && h.zPixels > 0 && h.zPixels <= raxis::maxImagePixels);
        require(h.xPixels > 0 && h.xPixels <= raxis::maxImagePixels);
        require(2 * static_cast<std::int64_t>(h.xPixels) <= h.recordLength);
        require(h.xPixelSize > 0.0f && h.zPixelSize > 0.0f && h.cameraTypeCode < raxis::cameraTypeCodeLimit);

        const std::int32_t length = raxis::outputRecordLength(h.xPixels, record.oldLayout);
        require(length >= 2048 && length >= 2 * h.xPixels && length % 2 == 0);
        const float xc = tarel::clampCentre(h.xCentre, h.xPixels);
        require(xc >= 0.0f && xc < static_cast<float>(h.xPixels));

        raxis::IpHeader other = asConverted;
        if (raxis::normaliseHeader(other)) {
            raxis::checkPixelSizesMatch(h, other);
            if (tarel::centresRecorded(h, other)) tarel::autoOffset(h, other);
            const tarel::OverlapBands b = tarel::overlapBands(h.xPixels, h.zPixels, other.xPixels, other.zPixels,
                                                              other.frameNumber, other.startingLine);
            require(0 <= b.rowBegin && b.rowBegin <= b.rowEnd && b.rowEnd <= h.zPixels);
            require(0 <= b.columnBegin && b.columnBegin <= b.columnEnd && b.columnEnd <= h.xPixels);
        }
    }
    raxis::trimHeaderRecord(record);
    raxis::stampMemo(h, tarel::programName, "2001-12-06");
    require(std::memchr(h.memo, '\0', sizeof h.memo) != nullptr ||
            std::memcmp(h.memo, asConverted.memo, sizeof h.memo) == 0);

    if (const auto codec = raxis::choosePixelCodec(h.rato, record.pixelSwap))
        exerciseCodec(*codec, data + 2 * raxis::blockSize, size - 2 * raxis::blockSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Short inputs are zero-filled to a whole header record; up to 64 bytes past it feed the codec.
    std::uint8_t record[2 * raxis::blockSize + 64] = {};
    std::memcpy(record, data, size < sizeof record ? size : sizeof record);
    exerciseHeader(record, sizeof record, true);
    exerciseHeader(record, sizeof record, false);
    return 0;
}
