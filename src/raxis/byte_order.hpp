// Byte order of the host, of a file's header and of a file's stored pixel values.
// Every byte swap of the program lives here. Floats are reversed as 32-bit patterns,
// never through a floating-point value, so NaN payloads and denormals survive.
#pragma once

#include <cstdint>

#include "raxis/ip_header.hpp"

namespace raxis {

enum class HostByteOrder : int { BigEndian = 0, LittleEndian = 1, Unrecognised = 2 };

HostByteOrder probeHostByteOrder();

// The one byte reversal, for 16- and 32-bit patterns. The 16-bit builtin vectorises as one
// byte shuffle with both compilers; GCC takes the shift-and-or form for a rotate, three
// instructions a vector in the line kernels.
template <class T>
constexpr T byteSwap(T v) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(v));
    else
        return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

constexpr std::uint16_t swapInt16(std::uint16_t v) { return byteSwap(v); }
constexpr std::uint32_t swapInt32(std::uint32_t v) { return byteSwap(v); }
// Takes and returns the raw bit pattern of a float32.
constexpr std::uint32_t swapFloat32(std::uint32_t bits) { return byteSwap(bits); }

// A stored 16-bit value in host order (and back: the exchange is its own inverse).
constexpr std::uint16_t toHostOrder(std::uint16_t stored, bool swap) { return swap ? byteSwap(stored) : stored; }
// The same with the swap fixed at compile time, for loops chosen once per file.
template <bool Swap>
constexpr std::uint16_t toHostOrder(std::uint16_t stored) {
    if constexpr (Swap)
        return byteSwap(stored);
    else
        return stored;
}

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

// Reads a header record: block 1 raw, its byte order classified from it as read, block 2
// raw into the layout that order gives, both converted to host order and the pixel order
// derived. `readBlock(destination)` reads the next 1024 bytes and says whether the source
// then stands where it should; false ends the reading there.
template <class ReadBlock>
bool readHeaderRecord(ReadBlock&& readBlock, HeaderRecord& record, bool hostLittleEndian) {
    if (!readBlock(static_cast<void*>(&record.header))) return false;
    classifyRecord(record, hostLittleEndian);
    if (!readBlock(static_cast<void*>(&record.block2))) return false;
    convertAfterReading(record);
    return true;
}

}  // namespace raxis
