/*
 * Builds R-AXIS image files as byte vectors, with every header field free to contradict the data,
 * and moves such bytes to and from disk. The put and get helpers handle integers in either byte
 * order, and floats pass through them as raw bit patterns. RaxisFile::build lays down header,
 * unused bytes and pixels in turn, then applies raw overrides and finally the forced length, so a
 * later step wins wherever two touch the same bytes. Header and pixels each have their own byte
 * order.
 */
#include "testkit/raxis_fixture.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

// Grows the buffer with zeros when the value would end past it, so a write never fails for being
// out of range.
void putU16(Bytes& b, std::size_t o, std::uint16_t v, Order order) {
    if (b.size() < o + 2) b.resize(o + 2);
    const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    b[o] = order == Order::Big ? hi : lo;
    b[o + 1] = order == Order::Big ? lo : hi;
}

void putU32(Bytes& b, std::size_t o, std::uint32_t v, Order order) {
    if (b.size() < o + 4) b.resize(o + 4);
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(v >> (8 * i));
        // Byte i counts from the least significant: for 0x11223344, i = 0 gives 0x44, which lands
        // at o + 3 in big order and at o in little.
        b[o + (order == Order::Big ? 3 - i : i)] = byte;
    }
}

// Unlike the writers, the readers do not grow the buffer: at() throws std::out_of_range past its
// end.
std::uint16_t getU16(const Bytes& b, std::size_t o, Order order) {
    return order == Order::Big ? static_cast<std::uint16_t>(b.at(o) << 8 | b.at(o + 1))
                               : static_cast<std::uint16_t>(b.at(o + 1) << 8 | b.at(o));
}

std::uint32_t getU32(const Bytes& b, std::size_t o, Order order) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t byte = b.at(o + (order == Order::Big ? 3 - i : i));
        v |= byte << (8 * i);
    }
    return v;
}

std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float bitsFloat(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Two bytes a pixel, but at least 2048; little-endian headers also round up to a multiple of 512.
// 3000 pixels give 6000 bytes in big order and 6144 in little.
std::int32_t naturalRecordLength(std::int32_t xPixels, Order headerOrder) {
    std::int32_t length = std::max(2 * xPixels, 2048);
    if (headerOrder == Order::Little) length = (length + 511) / 512 * 512;
    return length;
}

std::int32_t RaxisFile::effectiveRecordLength() const {
    return recordLength ? *recordLength : naturalRecordLength(xPixels, headerOrder);
}

std::int32_t RaxisFile::effectiveRecordCount() const { return recordCount ? *recordCount : zPixels; }

Bytes RaxisFile::build() const {
    const std::int64_t record = effectiveRecordLength();
    const std::int64_t lines = effectiveRecordCount();
    // A zero or negative record length counts as no line bytes, which leaves only the 2048-byte
    // minimum.
    const std::size_t lineBytes = record > 0 ? static_cast<std::size_t>(record) : 0;
    const std::size_t natural = lineBytes * static_cast<std::size_t>(std::max<std::int64_t>(lines + 1, 1));
    // A lying header may claim gigabytes: only what the file will hold is made.
    Bytes b(std::max<std::size_t>(2048, length ? std::min(*length, natural) : natural), 0);
    const Order h = headerOrder;
    // The memo is cut at 80 bytes; copy_n, unlike putU32, does not grow the buffer.
    const std::size_t memoBytes = std::min<std::size_t>(memo.size(), 80);
    std::copy_n(memo.begin(), memoBytes, b.begin() + at::memo);
    putU32(b, at::cameraTypeCode, static_cast<std::uint32_t>(cameraTypeCode), h);
    putU32(b, at::xCentre, floatBits(xCentre), h);
    putU32(b, at::zCentre, floatBits(zCentre), h);
    putU32(b, at::xPixels, static_cast<std::uint32_t>(xPixels), h);
    putU32(b, at::zPixels, static_cast<std::uint32_t>(zPixels), h);
    putU32(b, at::xPixelSize, floatBits(xPixelSize), h);
    putU32(b, at::zPixelSize, floatBits(zPixelSize), h);
    putU32(b, at::recordLength, static_cast<std::uint32_t>(record), h);
    putU32(b, at::recordCount, static_cast<std::uint32_t>(lines), h);
    putU32(b, at::rato, floatBits(rato), h);

    // Without an explicit marker, a nonzero one is written exactly when pixels and header differ
    // in byte order. Its width and place depend on the header's order.
    const bool opposite = pixelOrder != headerOrder;
    if (h == Order::Little)
        putU16(b, at::dosMarker, static_cast<std::uint16_t>(marker ? *marker : (opposite ? 0x0101 : 0)), h);
    else
        putU32(b, at::stdMarker, static_cast<std::uint32_t>(marker ? *marker : (opposite ? 0x01010101 : 0)), h);

    if (unusedFill != 0 && record > 0) {
        // Pixels that fit in one record: 3000 pixels in a 2048-byte record give 1024. With no
        // pixels the whole line counts as unused.
        const std::size_t width =
            xPixels > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(xPixels, record / 2)) : 0;
        auto fill = [&b, this](std::size_t from, std::size_t to) {
            to = std::min(to, b.size());
            if (from < to)
                std::fill(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                          unusedFill);
        };
        fill(2048, lineBytes);
        for (std::int64_t z = 0; z < lines; ++z) {
            const std::size_t begin = static_cast<std::size_t>(z + 1) * lineBytes;
            if (begin >= b.size()) break;
            fill(begin + 2 * width, begin + lineBytes);
        }
    }
    if (record > 0 && xPixels > 0) {
        const std::size_t width = static_cast<std::size_t>(std::min<std::int64_t>(xPixels, record / 2));
        for (std::int64_t z = 0; z < lines; ++z) {
            for (std::size_t x = 0; x < width; ++x) {
                // Steps by xPixels, not width, so a line cut by a short record does not shift the
                // lines after it.
                const std::size_t index = static_cast<std::size_t>(z) * static_cast<std::size_t>(xPixels) + x;
                const std::size_t offset = static_cast<std::size_t>((z + 1) * record) + 2 * x;
                // Pixels not supplied stay zero, since the fill above starts only after width.
                if (index >= pixels.size() || offset + 2 > b.size()) break;
                putU16(b, offset, pixels[index], pixelOrder);
            }
        }
    }
    for (const auto& [offset, value] : words) putU32(b, offset, value, h);
    for (const auto& [offset, bytes] : patches) {
        if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // Comes last, so it can cut into header, pixels or patches, or extend the file with zeros.
    if (length) b.resize(*length, 0);
    return b;
}

void RaxisFile::writeTo(const std::filesystem::path& path) const { writeFile(path, build()); }

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace fixture
