// Byte order of the host, of a file's header and of a file's stored pixel values.
// Every byte swap of the program lives here. Floats are reversed as 32-bit patterns,
// never through a floating-point value, so NaN payloads and denormals survive.
#pragma once

#include <cstdint>

#include "raxis/ip_header.hpp"

namespace raxis {

enum class HostByteOrder : int { BigEndian = 0, LittleEndian = 1, Unrecognised = 2 };

HostByteOrder probeHostByteOrder();

constexpr std::uint16_t swapInt16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::uint32_t swapInt32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
// Takes and returns the raw bit pattern of a float32.
constexpr std::uint32_t swapFloat32(std::uint32_t bits) { return swapInt32(bits); }

struct ByteOrderClass {
    bool headerSwap;
    bool oldLayout;
};

// Decided from block 1 exactly as read, before block 2 is read.
ByteOrderClass classifyByteOrder(const IpHeader& asRead, bool hostLittleEndian);
// The same, kept in the record: headerSwap and oldLayout from its block 1 as read.
void classifyRecord(HeaderRecord& record, bool hostLittleEndian);

// Each is its own inverse: the same call takes a block from file order to host order and back.
void convertIpHeader(IpHeader& block);
void convertExtBlockDos(ExtBlockDos& block);
void convertExtBlockStd(ExtBlockStd& block);
void convertHeader(HeaderRecord& record);

// Run after convertHeader: the marker byte is the first byte in memory of pixelOrderMarker.
bool derivePixelSwap(const SecondBlock& block2, bool oldLayout, bool headerSwap);
// Once both blocks are read: convertHeader, then pixelSwap from the converted block 2.
void convertAfterReading(HeaderRecord& record);

}  // namespace raxis
