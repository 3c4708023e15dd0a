#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "block_bytes.hpp"
#include "raxis/byte_order.hpp"
#include "raxis/ip_header.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

using fixture::Order;
using namespace blockbytes;

TEST(HostByteOrder, ProbeAgreesWithTheCompiler) {
    const raxis::HostByteOrder expected = std::endian::native == std::endian::little
                                              ? raxis::HostByteOrder::LittleEndian
                                              : raxis::HostByteOrder::BigEndian;
    EXPECT_EQ(raxis::probeHostByteOrder(), expected);
}

TEST(SwapPrimitives, ReverseTheBytesOfTheirWidth) {
    EXPECT_EQ(raxis::swapInt16(0x1234), 0x3412);
    EXPECT_EQ(raxis::swapInt32(0x12345678u), 0x78563412u);
    EXPECT_EQ(raxis::swapFloat32(0x7F800001u), 0x0100807Fu);
}

// The rule on the integer as it lies in memory, for each kind of host: the low 16 bits
// of recordLength being zero means the header is in the other byte order.
TEST(ClassifyByteOrder, FourRowRule) {
    struct Row {
        bool hostLittle;
        std::uint32_t asRead;
        bool headerSwap;
        bool oldLayout;
    };
    const Row rows[] = {
        {.hostLittle = true, .asRead = 2000, .headerSwap = false, .oldLayout = true},
        {.hostLittle = true, .asRead = 0x07D00000u, .headerSwap = true, .oldLayout = false},
        {.hostLittle = false, .asRead = 2000, .headerSwap = false, .oldLayout = false},
        {.hostLittle = false, .asRead = 0x07D00000u, .headerSwap = true, .oldLayout = true},
        // The edges of the 16-bit test: only all sixteen low bits zero count, whatever the high ones hold.
        {.hostLittle = true, .asRead = 0x00010001u, .headerSwap = false, .oldLayout = true},
        {.hostLittle = false, .asRead = 0x00010001u, .headerSwap = false, .oldLayout = false},
        {.hostLittle = true, .asRead = 0x00000001u, .headerSwap = false, .oldLayout = true},
        {.hostLittle = true, .asRead = 0x00008000u, .headerSwap = false, .oldLayout = true},
        {.hostLittle = false, .asRead = 0x0000FFFFu, .headerSwap = false, .oldLayout = false},
        {.hostLittle = true, .asRead = 0x00010000u, .headerSwap = true, .oldLayout = false},
        {.hostLittle = false, .asRead = 0xFFFF0000u, .headerSwap = true, .oldLayout = true},
        {.hostLittle = true, .asRead = 0x80000000u, .headerSwap = true, .oldLayout = false},
        {.hostLittle = true, .asRead = 0, .headerSwap = true, .oldLayout = false},
        {.hostLittle = false, .asRead = 0, .headerSwap = true, .oldLayout = true},
    };
    for (const Row& r : rows) {
        raxis::IpHeader h{};
        std::memcpy(reinterpret_cast<unsigned char*>(&h) + 784, &r.asRead, 4);
        const raxis::ByteOrderClass c = raxis::classifyByteOrder(h, r.hostLittle);
        EXPECT_EQ(c.headerSwap, r.headerSwap) << "host little " << r.hostLittle << " as read " << r.asRead;
        EXPECT_EQ(c.oldLayout, r.oldLayout) << "host little " << r.hostLittle << " as read " << r.asRead;
    }
}

// From file bytes on the real host. When one of the two byte pairs of recordLength is zero,
// as in any real file, the order the header is taken to be stored in does not depend on
// the host; a multiple of 65536 is taken for the other byte order. When neither pair is
// zero (65537: 01 00 01 00 or 00 01 00 01) the header is taken to be in the host's order,
// so the answer depends on the host; each row says it for both kinds.
TEST(ClassifyByteOrder, FileBytesOnThisHost) {
    struct Row {
        Order stored;
        std::uint32_t recordLength;
        Order takenAsOnLittleHost, takenAsOnBigHost;
    };
    // clang-format off
    const Row rows[] = {
        // stored       recordLength  takenAsOnLittleHost  takenAsOnBigHost
        {Order::Little, 2000,         Order::Little,       Order::Little},  // D0 07 00 00
        {Order::Big,    2000,         Order::Big,          Order::Big},     // 00 00 07 D0
        {Order::Little, 65536,        Order::Big,          Order::Big},     // 00 00 01 00
        {Order::Little, 3 * 65536,    Order::Big,          Order::Big},
        {Order::Big,    65536,        Order::Little,       Order::Little},  // 00 01 00 00
        {Order::Little, 0xFFFF,       Order::Little,       Order::Little},  // FF FF 00 00
        {Order::Little, 65537,        Order::Little,       Order::Big},     // 01 00 01 00
        {Order::Big,    65537,        Order::Little,       Order::Big},     // 00 01 00 01
        {Order::Little, 0x8000,       Order::Little,       Order::Little},  // 00 80 00 00
        {Order::Big,    0x00800080,   Order::Little,       Order::Big},     // 00 80 00 80
    };
    // clang-format on
    for (const Row& r : rows) {
        fixture::Bytes file(1024, 0);
        fixture::putU32(file, 784, r.recordLength, r.stored);
        const auto h = blockAt<raxis::IpHeader>(file, 0);
        const raxis::ByteOrderClass c = raxis::classifyByteOrder(h, hostLittleEndian());
        const Order takenAs = hostLittleEndian() ? r.takenAsOnLittleHost : r.takenAsOnBigHost;
        EXPECT_EQ(c.oldLayout, takenAs == Order::Little) << "recordLength " << r.recordLength;
        EXPECT_EQ(c.headerSwap, takenAs != hostOrder()) << "recordLength " << r.recordLength;
    }
}

// Numeric fields by byte offset and width, written out from the record tables.
std::vector<std::pair<std::size_t, std::size_t>> ipHeaderNumbers() {
    std::vector<std::pair<std::size_t, std::size_t>> n;
    auto run = [&](std::size_t from, std::size_t to) {
        for (std::size_t o = from; o <= to; o += 4) n.push_back({o, 4});
    };
    run(52, 72);
    run(88, 88);
    run(292, 292);
    run(316, 316);
    run(344, 352);
    run(448, 452);
    run(520, 560);
    run(768, 808);
    run(832, 840);
    return n;
}
std::vector<std::pair<std::size_t, std::size_t>> extBlockDosNumbers() {
    std::vector<std::pair<std::size_t, std::size_t>> n;
    for (std::size_t o = 16; o <= 26; o += 2) n.push_back({o, 2});
    return n;
}
std::vector<std::pair<std::size_t, std::size_t>> extBlockStdNumbers() {
    std::vector<std::pair<std::size_t, std::size_t>> n;
    for (std::size_t o = 56; o <= 252; o += 4) n.push_back({o, 4});
    return n;
}

// Bytes that differ within every 2- and 4-byte unit and are never NUL, so a missed, extra
// or misplaced reversal shows.
fixture::Bytes distinctBytes() {
    fixture::Bytes b(1024);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(1 + (i * 7) % 251);
    return b;
}

// `original` with the bytes of each numeric field reversed.
fixture::Bytes numbersReversed(const fixture::Bytes& original,
                               const std::vector<std::pair<std::size_t, std::size_t>>& numbers) {
    fixture::Bytes reversed = original;
    for (const auto& [offset, width] : numbers)
        for (std::size_t j = 0; j < width; ++j) reversed[offset + j] = original[offset + width - 1 - j];
    return reversed;
}

template <class Block>
void checkConversion(void (*convert)(Block&), const std::vector<std::pair<std::size_t, std::size_t>>& numbers) {
    const fixture::Bytes original = distinctBytes();
    const fixture::Bytes expected = numbersReversed(original, numbers);

    Block block = blockAt<Block>(original, 0);
    convert(block);
    const fixture::Bytes once = bytesOf(block);
    for (std::size_t i = 0; i < 1024; ++i) EXPECT_EQ(once[i], expected[i]) << "byte " << i;
    convert(block);
    EXPECT_EQ(bytesOf(block), original);
}

TEST(ConvertBlock, ReversesExactlyTheNumericFieldsAndIsItsOwnInverse) {
    {
        SCOPED_TRACE("IpHeader");
        EXPECT_EQ(ipHeaderNumbers().size(), 39u);
        checkConversion<raxis::IpHeader>(raxis::convertIpHeader, ipHeaderNumbers());
    }
    {
        SCOPED_TRACE("ExtBlockDos");
        checkConversion<raxis::ExtBlockDos>(raxis::convertExtBlockDos, extBlockDosNumbers());
    }
    {
        SCOPED_TRACE("ExtBlockStd");
        EXPECT_EQ(extBlockStdNumbers().size(), 50u);
        checkConversion<raxis::ExtBlockStd>(raxis::convertExtBlockStd, extBlockStdNumbers());
    }
}

// The record's flags alone decide, whichever host set them. A swapped header with an old
// MS-DOS block 2 arises only on a big-endian host (a little-endian file there); with the
// flags set by hand, that path runs here too.
TEST(ConvertHeader, ConvertsBothBlocksAsTheFlagsSay) {
    fixture::Bytes block2Bytes = distinctBytes();
    std::reverse(block2Bytes.begin(), block2Bytes.end());  // unlike block 1
    for (const bool headerSwap : {false, true}) {
        for (const bool oldLayout : {false, true}) {
            SCOPED_TRACE(std::string(headerSwap ? "swapped" : "not swapped") +
                         (oldLayout ? ", old MS-DOS layout" : ", standard layout"));
            raxis::HeaderRecord record;
            record.header = blockAt<raxis::IpHeader>(distinctBytes(), 0);
            record.block2 = blockAt<raxis::SecondBlock>(block2Bytes, 0);
            record.headerSwap = headerSwap;
            record.oldLayout = oldLayout;
            raxis::convertHeader(record);
            const fixture::Bytes block1Want =
                headerSwap ? numbersReversed(distinctBytes(), ipHeaderNumbers()) : distinctBytes();
            const fixture::Bytes block2Want =
                headerSwap ? numbersReversed(block2Bytes, oldLayout ? extBlockDosNumbers() : extBlockStdNumbers())
                           : block2Bytes;
            EXPECT_EQ(bytesOf(record.header), block1Want);
            EXPECT_EQ(bytesOf(record.block2), block2Want);
            EXPECT_EQ(record.headerSwap, headerSwap);
            EXPECT_EQ(record.oldLayout, oldLayout);
        }
    }
}

// Float fields are reversed as bit patterns: special values come out of the first
// conversion exactly, and a second restores every bit.
TEST(ConvertBlock, FloatPatternsSurviveBitForBit) {
    const std::uint32_t patterns[] = {
        0x7F800001u,  // signalling NaN
        0xFFA00005u,  // signalling NaN, sign set
        0x7FC12345u,  // quiet NaN with payload
        0x00000001u,  // smallest denormal
        0x807FFFFFu,  // largest negative denormal
        0x00800000u,  // smallest normal
    };
    // rato, the pixel sizes, the centres and the unnamed floats at 52 and 804.
    const std::size_t floatOffsets[] = {800, 776, 780, 540, 544, 52, 804};
    for (Order fileOrder : {Order::Little, Order::Big}) {
        const Order other = opposite(hostOrder());
        fixture::Bytes file(1024, 0);
        for (std::size_t i = 0; i < std::size(floatOffsets); ++i)
            fixture::putU32(file, floatOffsets[i], patterns[i % std::size(patterns)], fileOrder);
        raxis::IpHeader h = blockAt<raxis::IpHeader>(file, 0);
        raxis::convertIpHeader(h);
        // Once converted, each field holds its pattern read in the order opposite to the host's.
        for (std::size_t i = 0; i < std::size(floatOffsets); ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, reinterpret_cast<const unsigned char*>(&h) + floatOffsets[i], 4);
            const std::uint32_t want = fileOrder == other ? patterns[i % std::size(patterns)]
                                                          : raxis::swapInt32(patterns[i % std::size(patterns)]);
            EXPECT_EQ(bits, want) << "offset " << floatOffsets[i];
        }
        raxis::convertIpHeader(h);
        EXPECT_EQ(bytesOf(h), file);
    }
}

// The marker byte is the first byte in host memory of the converted marker field; a
// nonzero one says the pixels are in the byte order opposite to the header's. Markers with a
// single nonzero byte show which byte that is on each kind of host.
TEST(DerivePixelSwap, MarkerValuesForBothHeaderOrders) {
    struct Row {
        Order header;
        std::int32_t marker;
        bool onLittleHost, onBigHost;  // pixelSwap: the pixels are in the other order than the host's
    };
    const Row rows[] = {
        // Little-endian header, int16 marker: on a little-endian host its first byte is the
        // first in the file; on a big-endian one, converted, the second.
        {Order::Little, 0, false, true},       // file 00 00
        {Order::Little, 1, true, true},        // file 01 00
        {Order::Little, 256, false, false},    // file 00 01
        {Order::Little, 0x0101, true, false},  // file 01 01
        // Big-endian header, int32 marker: on a little-endian host, converted, its first byte
        // is the last in the file; on a big-endian one the first.
        {Order::Big, 0, true, false},           // file 00 00 00 00
        {Order::Big, 1, false, false},          // file 00 00 00 01
        {Order::Big, 256, true, false},         // file 00 00 01 00
        {Order::Big, 0x01000000, true, true},   // file 01 00 00 00
        {Order::Big, 0x01010101, false, true},  // file 01 01 01 01
    };
    for (const Row& r : rows) {
        fixture::RaxisFile f;
        f.headerOrder = r.header;
        f.marker = r.marker;
        const raxis::HeaderRecord record = convertedRecord(f.build());
        ASSERT_EQ(record.oldLayout, r.header == Order::Little);
        EXPECT_EQ(raxis::derivePixelSwap(record.block2, record.oldLayout, record.headerSwap),
                  hostLittleEndian() ? r.onLittleHost : r.onBigHost)
            << (r.header == Order::Little ? "little" : "big") << "-endian header, marker " << r.marker;
    }
}

// With the markers the fixture writes for each pixel order, pixelSwap says whether the
// stored values are in the byte order opposite to the host's.
TEST(DerivePixelSwap, FollowsThePixelOrderOfTheFile) {
    for (Order headerOrder : {Order::Little, Order::Big}) {
        for (Order pixelOrder : {Order::Little, Order::Big}) {
            fixture::RaxisFile f;
            f.headerOrder = headerOrder;
            f.pixelOrder = pixelOrder;
            const fixture::Bytes file = f.build();
            const raxis::HeaderRecord r = convertedRecord(file);
            EXPECT_EQ(raxis::derivePixelSwap(r.block2, r.oldLayout, r.headerSwap), pixelOrder != hostOrder())
                << "header little " << (headerOrder == Order::Little) << " pixels little "
                << (pixelOrder == Order::Little);
        }
    }
}

}  // namespace
