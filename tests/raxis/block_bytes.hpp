// Moving header blocks and 16-bit values between file-order bytes and memory, so that a
// test states its input as the bytes of a file and holds on hosts of either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "raxis/byte_order.hpp"
#include "testkit/raxis_fixture.hpp"

namespace blockbytes {

inline fixture::Order hostOrder() {
    return raxis::probeHostByteOrder() == raxis::HostByteOrder::LittleEndian ? fixture::Order::Little
                                                                             : fixture::Order::Big;
}
inline bool hostLittleEndian() { return hostOrder() == fixture::Order::Little; }
inline fixture::Order opposite(fixture::Order o) {
    return o == fixture::Order::Little ? fixture::Order::Big : fixture::Order::Little;
}

// The block read raw from `offset` of a file image, as a 1024-byte read does it.
template <class Block>
Block blockAt(const fixture::Bytes& file, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<Block> && sizeof(Block) == 1024);
    Block block;
    std::memcpy(&block, file.data() + offset, sizeof block);
    return block;
}

// A file's header record as the program reads it, from the first 2048 bytes of the file.
inline raxis::HeaderRecord convertedRecord(const fixture::Bytes& file) {
    raxis::HeaderRecord r;
    std::size_t at = 0;
    auto readBlock = [&](void* destination) {
        std::memcpy(destination, file.data() + at, raxis::blockSize);
        at += raxis::blockSize;
        return true;
    };
    raxis::readHeaderRecord(readBlock, r, hostLittleEndian());
    return r;
}

template <class Block>
fixture::Bytes bytesOf(const Block& block) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&block);
    return fixture::Bytes(p, p + sizeof block);
}

// A stored pixel value as it lies in a line buffer whose bytes are in `order`, and the
// 16-bit word a decoder is handed for it.
inline std::uint16_t bufferWord(std::uint16_t value, fixture::Order order) {
    fixture::Bytes two;
    fixture::putU16(two, 0, value, order);
    std::uint16_t word;
    std::memcpy(&word, two.data(), 2);
    return word;
}

// The value that the bytes of an encoder's word spell when read in `order`.
inline std::uint16_t readWord(std::uint16_t word, fixture::Order order) {
    fixture::Bytes two(2);
    std::memcpy(two.data(), &word, 2);
    return fixture::getU16(two, 0, order);
}

}  // namespace blockbytes
