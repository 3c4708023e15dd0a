#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "block_bytes.hpp"
#include "raxis/byte_order.hpp"
#include "raxis/ip_header.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

using fixture::Order;
using namespace blockbytes;

const char* name(Order o) { return o == Order::Little ? "little-endian header" : "big-endian header"; }

// A header of either byte order, read block by block as the driver does, lands in the
// named fields of block 1 and of the block-2 layout its byte order selects.
TEST(HeaderRecordLayout, FixtureHeaderReadsIntoNamedFields) {
    for (Order order : {Order::Little, Order::Big}) {
        SCOPED_TRACE(name(order));
        fixture::RaxisFile f;
        f.headerOrder = order;
        f.marker = 0x0302;
        f.xPixels = 1000;
        f.zPixels = 1001;
        f.recordLength = 2000;
        f.recordCount = 999;
        f.xPixelSize = 0.1f;
        f.zPixelSize = 0.25f;
        f.rato = 1.0f;  // stored 3F 80 00 00 big-endian
        f.xCentre = 511.5f;
        f.zCentre = -3.75f;
        f.cameraTypeCode = 300;
        f.memo = "a memo";
        const fixture::Bytes file = f.build();

        const raxis::HeaderRecord r = convertedRecord(file);
        EXPECT_EQ(r.oldLayout, order == Order::Little);
        EXPECT_EQ(r.headerSwap, order != hostOrder());

        const raxis::IpHeader& h = r.header;
        EXPECT_EQ(h.xPixels, 1000);
        EXPECT_EQ(h.zPixels, 1001);
        EXPECT_EQ(h.recordLength, 2000);
        EXPECT_EQ(h.recordCount, 999);
        EXPECT_EQ(h.xPixelSize, 0.1f);
        EXPECT_EQ(h.zPixelSize, 0.25f);
        EXPECT_EQ(h.rato, 1.0f);
        EXPECT_EQ(h.xCentre, 511.5f);
        EXPECT_EQ(h.zCentre, -3.75f);
        EXPECT_EQ(h.cameraTypeCode, 300);
        EXPECT_EQ(std::string(h.memo, 7), std::string("a memo\0", 7));
        if (r.oldLayout)
            EXPECT_EQ(r.block2.dos.pixelOrderMarker, 0x0302);
        else
            EXPECT_EQ(r.block2.standard.pixelOrderMarker, 0x0302);
        EXPECT_EQ(raxis::headerLength(r.oldLayout), 2048);
    }
}

// Text fields that fill their last byte (no NUL anywhere) pass a conversion to host
// order and the one back for a write unchanged, in both layouts.
TEST(HeaderRecordLayout, TextFullToItsLastByteSurvivesConversionBothWays) {
    // Letters that differ from byte to byte, so a reversal reaching into text shows.
    auto letters = [](std::size_t n) {
        fixture::Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>('a' + (i * 5) % 26);
        return b;
    };
    const fixture::Bytes memoBytes = letters(80);
    const std::string memo(memoBytes.begin(), memoBytes.end());
    for (Order order : {Order::Little, Order::Big}) {
        SCOPED_TRACE(name(order));
        fixture::RaxisFile f;
        f.headerOrder = order;
        f.memo = memo;
        // text0 of block 1, text844 (last field of block 1), and block 2's first and last text.
        const std::size_t lastText = order == Order::Little ? 28 : 256;
        f.patches = {
            {0, letters(10)}, {844, letters(180)}, {1024, letters(16)}, {1024 + lastText, letters(1024 - lastText)}};
        const fixture::Bytes file = f.build();
        auto text = [&](std::size_t offset, std::size_t n) {
            return std::string(file.begin() + static_cast<std::ptrdiff_t>(offset),
                               file.begin() + static_cast<std::ptrdiff_t>(offset + n));
        };

        raxis::HeaderRecord r;
        r.header = blockAt<raxis::IpHeader>(file, 0);
        r.oldLayout = order == Order::Little;
        r.headerSwap = true;  // force a real conversion whatever the host
        if (r.oldLayout)
            r.block2.dos = blockAt<raxis::ExtBlockDos>(file, 1024);
        else
            r.block2.standard = blockAt<raxis::ExtBlockStd>(file, 1024);

        raxis::convertHeader(r);
        EXPECT_EQ(std::string(r.header.memo, 80), memo);
        EXPECT_EQ(std::string(r.header.instrumentType, 10), text(0, 10));
        EXPECT_EQ(std::string(r.header.reserved844, 180), text(844, 180));
        if (r.oldLayout) {
            EXPECT_EQ(std::string(r.block2.dos.reserved0, 16), text(1024, 16));
            EXPECT_EQ(std::string(r.block2.dos.reserved28, 996), text(1024 + 28, 996));
        } else {
            EXPECT_EQ(std::string(r.block2.standard.reserved0, 16), text(1024, 16));
            EXPECT_EQ(std::string(r.block2.standard.reserved256, 768), text(1024 + 256, 768));
        }

        raxis::convertHeader(r);
        EXPECT_EQ(bytesOf(r.header), fixture::Bytes(file.begin(), file.begin() + 1024));
        EXPECT_EQ(bytesOf(r.block2), fixture::Bytes(file.begin() + 1024, file.begin() + 2048));
    }
}

// A field's value is read through its table row alone, as a binding or a listing reads it:
// a text up to its first NUL, a number of any kind, an element of a run.
TEST(HeaderRecordLayout, TableRowsReadTheirFieldsGenerically) {
    const auto row = [](std::span<const raxis::HeaderField> fields, std::string_view name) {
        for (const raxis::HeaderField& f : fields)
            if (f.name == name) return f;
        ADD_FAILURE() << "no row " << name;
        return fields[0];
    };
    raxis::HeaderRecord r;
    std::memcpy(r.header.date, "2001-12-06\0x", 12);
    r.header.frameNumber = -7;
    r.header.omega = 12.5f;
    r.block2.dos.reserved16[3] = -2;
    r.block2.standard.reserved76[44] = 0x01020304;
    EXPECT_EQ(std::get<std::string_view>(raxis::valueOf(r.header, row(raxis::ipHeaderFields, "date"))), "2001-12-06");
    EXPECT_EQ(std::get<std::int32_t>(raxis::valueOf(r.header, row(raxis::ipHeaderFields, "frameNumber"))), -7);
    EXPECT_EQ(std::get<float>(raxis::valueOf(r.header, row(raxis::ipHeaderFields, "omega"))), 12.5f);
    EXPECT_EQ(std::get<std::int32_t>(raxis::valueOf(r.block2.dos, row(raxis::extBlockDosFields, "reserved16"), 3)), -2);
    EXPECT_EQ(
        std::get<std::int32_t>(raxis::valueOf(r.block2.standard, row(raxis::extBlockStdFields, "reserved76"), 44)),
        0x01020304);
    // A text filling its field has no NUL to stop at.
    std::memset(r.header.date, 'd', 12);
    EXPECT_EQ(std::get<std::string_view>(raxis::valueOf(r.header, row(raxis::ipHeaderFields, "date"))), "dddddddddddd");
}

TEST(HeaderRecordLayout, LineZStartsOneRecordPerLineAfterTheHeaderRecord) {
    EXPECT_EQ(raxis::lineOffset(0, 4096), 4096);
    EXPECT_EQ(raxis::lineOffset(2, 3000), 9000);
    // Large images need 64-bit offsets: 10000 lines of 20000-byte records.
    EXPECT_EQ(raxis::lineOffset(9999, 20000), 200000000);
    EXPECT_EQ(raxis::lineOffset(9999, 2147483647), 21474836470000LL);
}

TEST(OutputRecordLength, WidthAndLayoutGiveRecordLength) {
    struct Row {
        std::int32_t width;
        std::int32_t standard;
        std::int32_t oldLayout;
    };
    // Twice the width, never below the 2048-byte header; the old layout rounds up to 512.
    const Row rows[] = {
        {1, 2048, 2048},    {1024, 2048, 2048}, {1025, 2050, 2560},    {1280, 2560, 2560},
        {1900, 3800, 4096}, {3000, 6000, 6144}, {10000, 20000, 20480},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(raxis::outputRecordLength(r.width, false), r.standard) << "width " << r.width;
        EXPECT_EQ(raxis::outputRecordLength(r.width, true), r.oldLayout) << "width " << r.width;
    }
}

}  // namespace
