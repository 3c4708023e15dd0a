// R-AXIS image file layout: fixed-length records, the first holding a two-block header.
//
//   record 0      bytes 0-1023     block 1, IpHeader
//                 bytes 1024-2047  block 2, ExtBlockDos (header stored little-endian)
//                                           or ExtBlockStd (header stored big-endian)
//                 2048..end        unused, written as zeros
//   record z + 1  image line z: xPixels 16-bit stored values, then unused bytes
//
// Every record is recordLength bytes. The structs below are byte images of the
// disk blocks; the static_asserts at the end prove that the compiler laid them out so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace raxis {

inline constexpr std::size_t blockSize = 1024;
inline constexpr std::size_t dosRoundingUnit = 512;

// Block 1. Fields without a name keep their byte offset as their name.
struct IpHeader {
    char text0[10];
    char text10[10];
    char text20[20];
    char text40[12];
    float float52[6];
    char text76[12];
    float float88;
    char memo[80];
    char text172[84];
    char text256[12];
    char text268[20];
    char text288[4];
    float float292;
    char text296[20];
    float float316;
    char text320[20];
    char text340[4];
    float float344[3];
    char text356[12];
    char text368[80];
    std::int32_t cameraTypeCode;
    float float452;
    char text456[56];
    char text512[4];
    char text516[4];
    float float520[3];
    std::int32_t int532;
    float float536;
    float xCentre;
    float zCentre;
    float float548[4];
    char text564[204];
    std::int32_t xPixels;
    std::int32_t zPixels;
    float xPixelSize;
    float zPixelSize;
    std::int32_t recordLength;
    std::int32_t recordCount;
    std::int32_t int792[2];
    float rato;
    float float804[2];
    char text812[10];
    char text822[10];
    std::int32_t int832[3];
    char text844[180];
};

// Block 2 of a header stored little-endian (old MS-DOS layout).
struct ExtBlockDos {
    char text0[16];
    std::int16_t int16[5];
    std::int16_t pixelOrderMarker;
    char text28[996];
};

// Block 2 of a header stored big-endian (standard layout).
struct ExtBlockStd {
    char text0[16];
    char text16[20];
    char text36[20];
    std::int32_t int56[4];
    std::int32_t pixelOrderMarker;
    std::int32_t int76[45];
    char text256[768];
};

// Which of the two is meant is told by the file's oldLayout flag.
union SecondBlock {
    ExtBlockDos dos;
    ExtBlockStd standard;
};

// A header record as held in memory, with the byte-order facts read off it.
struct HeaderRecord {
    IpHeader header{};
    SecondBlock block2{};
    bool headerSwap = false;
    bool oldLayout = false;
    bool pixelSwap = false;
};

// A field of a block, by byte offset and length.
struct FieldRange {
    std::size_t offset;
    std::size_t length;
};

#define RAXIS_FIELD(type, member) \
    FieldRange { offsetof(type, member), sizeof(type::member) }

inline constexpr FieldRange ipHeaderTextFields[] = {
    RAXIS_FIELD(IpHeader, text0),   RAXIS_FIELD(IpHeader, text10),  RAXIS_FIELD(IpHeader, text20),
    RAXIS_FIELD(IpHeader, text40),  RAXIS_FIELD(IpHeader, text76),  RAXIS_FIELD(IpHeader, memo),
    RAXIS_FIELD(IpHeader, text172), RAXIS_FIELD(IpHeader, text256), RAXIS_FIELD(IpHeader, text268),
    RAXIS_FIELD(IpHeader, text288), RAXIS_FIELD(IpHeader, text296), RAXIS_FIELD(IpHeader, text320),
    RAXIS_FIELD(IpHeader, text340), RAXIS_FIELD(IpHeader, text356), RAXIS_FIELD(IpHeader, text368),
    RAXIS_FIELD(IpHeader, text456), RAXIS_FIELD(IpHeader, text512), RAXIS_FIELD(IpHeader, text516),
    RAXIS_FIELD(IpHeader, text564), RAXIS_FIELD(IpHeader, text812), RAXIS_FIELD(IpHeader, text822),
    RAXIS_FIELD(IpHeader, text844),
};

// Runs of 4-byte numbers (float32 and int32 alike: both are reversed as 32-bit units).
inline constexpr FieldRange ipHeaderWordFields[] = {
    RAXIS_FIELD(IpHeader, float52),     RAXIS_FIELD(IpHeader, float88),    RAXIS_FIELD(IpHeader, float292),
    RAXIS_FIELD(IpHeader, float316),    RAXIS_FIELD(IpHeader, float344),   RAXIS_FIELD(IpHeader, cameraTypeCode),
    RAXIS_FIELD(IpHeader, float452),    RAXIS_FIELD(IpHeader, float520),   RAXIS_FIELD(IpHeader, int532),
    RAXIS_FIELD(IpHeader, float536),    RAXIS_FIELD(IpHeader, xCentre),    RAXIS_FIELD(IpHeader, zCentre),
    RAXIS_FIELD(IpHeader, float548),    RAXIS_FIELD(IpHeader, xPixels),    RAXIS_FIELD(IpHeader, zPixels),
    RAXIS_FIELD(IpHeader, xPixelSize),  RAXIS_FIELD(IpHeader, zPixelSize), RAXIS_FIELD(IpHeader, recordLength),
    RAXIS_FIELD(IpHeader, recordCount), RAXIS_FIELD(IpHeader, int792),     RAXIS_FIELD(IpHeader, rato),
    RAXIS_FIELD(IpHeader, float804),    RAXIS_FIELD(IpHeader, int832),
};

inline constexpr FieldRange extBlockDosTextFields[] = {
    RAXIS_FIELD(ExtBlockDos, text0),
    RAXIS_FIELD(ExtBlockDos, text28),
};
inline constexpr FieldRange extBlockDosHalfWordFields[] = {
    RAXIS_FIELD(ExtBlockDos, int16),
    RAXIS_FIELD(ExtBlockDos, pixelOrderMarker),
};

inline constexpr FieldRange extBlockStdTextFields[] = {
    RAXIS_FIELD(ExtBlockStd, text0),
    RAXIS_FIELD(ExtBlockStd, text16),
    RAXIS_FIELD(ExtBlockStd, text36),
    RAXIS_FIELD(ExtBlockStd, text256),
};
inline constexpr FieldRange extBlockStdWordFields[] = {
    RAXIS_FIELD(ExtBlockStd, int56),
    RAXIS_FIELD(ExtBlockStd, pixelOrderMarker),
    RAXIS_FIELD(ExtBlockStd, int76),
};

#undef RAXIS_FIELD

// Block 1 plus block 2; for the old MS-DOS layout rounded up to a multiple of 512,
// which 2048 already is.
constexpr std::int32_t headerLength(bool oldLayout) {
    constexpr std::size_t both = sizeof(IpHeader) + sizeof(ExtBlockDos);
    if (!oldLayout) return static_cast<std::int32_t>(both);
    return static_cast<std::int32_t>((both + dosRoundingUnit - 1) / dosRoundingUnit * dosRoundingUnit);
}

// Records of an output file written with this header: the larger of twice the width and
// the header length; rounded up to 512 for the old layout. Always even.
constexpr std::int32_t outputRecordLength(std::int32_t xPixels, bool oldLayout) {
    std::int32_t length = 2 * xPixels;
    if (length <= headerLength(oldLayout)) length = headerLength(oldLayout);
    if (oldLayout) {
        constexpr std::int32_t unit = static_cast<std::int32_t>(dosRoundingUnit);
        length = (length + unit - 1) / unit * unit;
    }
    return length;
}

// Byte offset of image line z: the header takes one whole record.
constexpr std::int64_t lineOffset(std::int64_t z, std::int64_t recordLength) { return (z + 1) * recordLength; }

namespace detail {
constexpr std::size_t coveredBytes(const FieldRange* begin, const FieldRange* end) {
    std::size_t sum = 0;
    for (const FieldRange* f = begin; f != end; ++f) sum += f->length;
    return sum;
}
template <std::size_t N>
constexpr std::size_t covered(const FieldRange (&fields)[N]) {
    return coveredBytes(fields, fields + N);
}
template <std::size_t N>
constexpr bool ascendingWithoutOverlap(const FieldRange (&fields)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (fields[i - 1].offset + fields[i - 1].length > fields[i].offset) return false;
    return true;
}
}  // namespace detail

static_assert(sizeof(IpHeader) == blockSize);
static_assert(sizeof(ExtBlockDos) == blockSize);
static_assert(sizeof(ExtBlockStd) == blockSize);
static_assert(sizeof(SecondBlock) == blockSize);
static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4 && sizeof(std::int16_t) == 2);

static_assert(offsetof(IpHeader, float52) == 52);
static_assert(offsetof(IpHeader, text76) == 76);
static_assert(offsetof(IpHeader, float88) == 88);
static_assert(offsetof(IpHeader, memo) == 92);
static_assert(offsetof(IpHeader, text172) == 172);
static_assert(offsetof(IpHeader, text256) == 256);
static_assert(offsetof(IpHeader, float292) == 292);
static_assert(offsetof(IpHeader, float316) == 316);
static_assert(offsetof(IpHeader, float344) == 344);
static_assert(offsetof(IpHeader, text368) == 368);
static_assert(offsetof(IpHeader, cameraTypeCode) == 448);
static_assert(offsetof(IpHeader, float452) == 452);
static_assert(offsetof(IpHeader, text512) == 512);
static_assert(offsetof(IpHeader, float520) == 520);
static_assert(offsetof(IpHeader, int532) == 532);
static_assert(offsetof(IpHeader, float536) == 536);
static_assert(offsetof(IpHeader, xCentre) == 540);
static_assert(offsetof(IpHeader, zCentre) == 544);
static_assert(offsetof(IpHeader, float548) == 548);
static_assert(offsetof(IpHeader, text564) == 564);
static_assert(offsetof(IpHeader, xPixels) == 768);
static_assert(offsetof(IpHeader, zPixels) == 772);
static_assert(offsetof(IpHeader, xPixelSize) == 776);
static_assert(offsetof(IpHeader, zPixelSize) == 780);
static_assert(offsetof(IpHeader, recordLength) == 784);
static_assert(offsetof(IpHeader, recordCount) == 788);
static_assert(offsetof(IpHeader, int792) == 792);
static_assert(offsetof(IpHeader, rato) == 800);
static_assert(offsetof(IpHeader, float804) == 804);
static_assert(offsetof(IpHeader, text812) == 812);
static_assert(offsetof(IpHeader, int832) == 832);
static_assert(offsetof(IpHeader, text844) == 844);

static_assert(offsetof(ExtBlockDos, int16) == 16);
static_assert(offsetof(ExtBlockDos, pixelOrderMarker) == 26);
static_assert(offsetof(ExtBlockDos, text28) == 28);

static_assert(offsetof(ExtBlockStd, text16) == 16);
static_assert(offsetof(ExtBlockStd, text36) == 36);
static_assert(offsetof(ExtBlockStd, int56) == 56);
static_assert(offsetof(ExtBlockStd, pixelOrderMarker) == 72);
static_assert(offsetof(ExtBlockStd, int76) == 76);
static_assert(offsetof(ExtBlockStd, text256) == 256);

// Every byte of a block is either text or a number, and belongs to exactly one field.
static_assert(std::size(ipHeaderTextFields) == 22);
static_assert(detail::covered(ipHeaderWordFields) == 4 * (28 + 11));
static_assert(detail::covered(ipHeaderTextFields) + detail::covered(ipHeaderWordFields) == blockSize);
static_assert(detail::covered(extBlockDosTextFields) + detail::covered(extBlockDosHalfWordFields) == blockSize);
static_assert(detail::covered(extBlockStdTextFields) + detail::covered(extBlockStdWordFields) == blockSize);
static_assert(detail::covered(extBlockStdWordFields) == 4 * 50);
static_assert(detail::ascendingWithoutOverlap(ipHeaderTextFields));
static_assert(detail::ascendingWithoutOverlap(ipHeaderWordFields));

static_assert(headerLength(true) == 2048 && headerLength(false) == 2048);
static_assert(outputRecordLength(3000, false) == 6000 && outputRecordLength(3000, true) == 6144);
static_assert(outputRecordLength(1025, false) == 2050 && outputRecordLength(1025, true) == 2560);

}  // namespace raxis
