#include "raxis/byte_order.hpp"

#include <cstring>

namespace raxis {

HostByteOrder probeHostByteOrder() {
    const unsigned char letter[2] = {0x61, 0x00};
    std::uint16_t slot = 0;
    // Copies the bytes as they lie in memory: 0x61 first reads as 0x0061 on a little-endian host
    // and 0x6100 on a big-endian one.
    std::memcpy(&slot, letter, sizeof slot);
    if (slot == 0x0061) return HostByteOrder::LittleEndian;
    if (slot == 0x6100) return HostByteOrder::BigEndian;
    return HostByteOrder::Unrecognised;
}

ByteOrderClass classifyByteOrder(const IpHeader& asRead, bool hostLittleEndian) {
    std::uint32_t recordLength = 0;
    std::memcpy(&recordLength, reinterpret_cast<const unsigned char*>(&asRead) + offsetof(IpHeader, recordLength),
                sizeof recordLength);
    // A record of a real file is shorter than 65536 bytes (a line of 10000 pixels takes
    // 20000), so in the file's own byte order the high half of recordLength is zero; read in
    // the other order, those two zero bytes land in the low half. So a zero low half says
    // the header is stored the other way: one test of two bytes that gives the same answer
    // on either host and needs no other field. A record of 65536 bytes or more is judged
    // right only when it is stored in the host's order and is no multiple of 65536: stored
    // the other way it is taken for the host's order, and a multiple of 65536 for the other
    // order. The header's numbers then read as nonsense, which the header checks judge as
    // they stand.
    const bool headerSwap = (recordLength & 0xFFFFu) == 0;
    // The file has the host's order unless it needs a swap: a little-endian host with headerSwap
    // set has a big-endian file, giving false. The caller receives this as oldLayout.
    const bool storedLittleEndian = hostLittleEndian != headerSwap;
    return {headerSwap, storedLittleEndian};
}

void classifyRecord(HeaderRecord& record, bool hostLittleEndian) {
    const ByteOrderClass order = classifyByteOrder(record.header, hostLittleEndian);
    record.headerSwap = order.headerSwap;
    record.oldLayout = order.oldLayout;
}

namespace {

// Reverses every number of the block's table in place, each by the size of its kind; texts
// stay as they are.
template <class Block>
void swapNumbers(Block& block) {
    auto* bytes = reinterpret_cast<unsigned char*>(&block);
    for (const HeaderField& f : fieldsOf<Block>) {
        // Steps by element, so a field holding several numbers has each reversed on its own and
        // their sequence kept.
        for (std::size_t at = f.offset; at < f.offset + f.length(); at += elementSize(f.kind)) {
            if (f.kind == FieldKind::Int16) {
                std::uint16_t v;
                std::memcpy(&v, bytes + at, sizeof v);
                v = byteSwap(v);
                std::memcpy(bytes + at, &v, sizeof v);
            } else if (f.kind != FieldKind::Text) {
                std::uint32_t v;
                std::memcpy(&v, bytes + at, sizeof v);
                v = byteSwap(v);
                std::memcpy(bytes + at, &v, sizeof v);
            }
        }
    }
}

}  // namespace

void convertIpHeader(IpHeader& block) { swapNumbers(block); }
void convertExtBlockDos(ExtBlockDos& block) { swapNumbers(block); }
void convertExtBlockStd(ExtBlockStd& block) { swapNumbers(block); }

void convertHeader(HeaderRecord& record) {
    // headerSwap stays set after conversion, so a second call would turn the blocks back to file
    // order.
    if (!record.headerSwap) return;
    convertIpHeader(record.header);
    if (record.oldLayout)
        convertExtBlockDos(record.block2.dos);
    else
        convertExtBlockStd(record.block2.standard);
}

bool derivePixelSwap(const SecondBlock& block2, bool oldLayout, bool headerSwap) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block2);
    const unsigned char marker =
        bytes[oldLayout ? offsetof(ExtBlockDos, pixelOrderMarker) : offsetof(ExtBlockStd, pixelOrderMarker)];
    // A nonzero marker gives true when the header needed no swap, a zero marker when it did; the
    // other two pairs give false.
    return (marker != 0) != headerSwap;
}

void convertAfterReading(HeaderRecord& record) {
    convertHeader(record);
    record.pixelSwap = derivePixelSwap(record.block2, record.oldLayout, record.headerSwap);
}

}  // namespace raxis
