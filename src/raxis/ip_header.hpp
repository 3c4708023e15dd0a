// R-AXIS image file layout: fixed-length records, the first holding a two-block header.
//
//   record 0      bytes 0-1023     block 1, IpHeader
//                 bytes 1024-2047  block 2, ExtBlockDos (header stored little-endian)
//                                           or ExtBlockStd (header stored big-endian)
//                 2048..end        unused, written as zeros
//   record z + 1  image line z: xPixels 16-bit stored values, then unused bytes
//
// Every record is recordLength bytes. Each block is declared once, as a table of its fields
// below; from that table come the structs (byte images of the disk blocks), the lists the
// byte swap and the text clean-up walk, the fields a header dictionary and raxis-info list and
// their keys, and the static_asserts at the end, which prove that the compiler laid the
// structs out as the table says and that every byte of a block belongs to exactly one field.
// How raxis-info labels a field is its own (tools/); the table holds what is on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <variant>

namespace raxis {

inline constexpr std::size_t blockSize = 1024;
inline constexpr std::size_t dosRoundingUnit = 512;

// What a field holds. Numbers are held in host order once a header is read; a text is
// bytes as stored, NUL- or blank-padded.
enum class FieldKind { Text, Int16, Int32, Float32 };

constexpr std::size_t elementSize(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text: return 1;
        case FieldKind::Int16: return 2;
        case FieldKind::Int32:
        case FieldKind::Float32: return 4;
    }
    return 0;
}

// One row of a block's table. `count` is the number of elements: characters of a text,
// numbers of a run. A field with an empty key is not listed (by raxis-info, in a header
// dictionary): block 2's marker, and the reserved stretches, named reservedOFFSET, whose
// meaning this program does not know; those are kept as they are, their numbers swapped
// and their texts trimmed like any other.
struct HeaderField {
    std::string_view name;  // the member of the struct
    std::size_t offset;     // from the start of the block
    FieldKind kind;
    std::size_t count;
    std::string_view key;  // snake_case, the unit as a suffix: a header dictionary's and raxis-info --json's

    constexpr std::size_t length() const { return count * elementSize(kind); }
    constexpr bool listed() const { return !key.empty(); }
    constexpr bool isText() const { return kind == FieldKind::Text; }
};

// The tables. Each row: F(name, offset, kind, count, key).
#define RAXIS_IP_HEADER_FIELDS(F)                                            \
    F(instrumentType, 0, Text, 10, "instrument_type")                        \
    F(version, 10, Text, 10, "version")                                      \
    F(crystalName, 20, Text, 20, "crystal_name")                             \
    F(crystalSystem, 40, Text, 12, "crystal_system")                         \
    F(cellA, 52, Float32, 1, "cell_a_angstrom")                              \
    F(cellB, 56, Float32, 1, "cell_b_angstrom")                              \
    F(cellC, 60, Float32, 1, "cell_c_angstrom")                              \
    F(cellAlpha, 64, Float32, 1, "cell_alpha_deg")                           \
    F(cellBeta, 68, Float32, 1, "cell_beta_deg")                             \
    F(cellGamma, 72, Float32, 1, "cell_gamma_deg")                           \
    F(spaceGroup, 76, Text, 12, "space_group")                               \
    F(mosaicity, 88, Float32, 1, "mosaicity_deg")                            \
    F(memo, 92, Text, 80, "memo")                                            \
    F(reserved172, 172, Text, 84, "")                                        \
    F(date, 256, Text, 12, "date")                                           \
    F(operatorName, 268, Text, 20, "operator")                               \
    F(xrayTarget, 288, Text, 4, "xray_target")                               \
    F(wavelength, 292, Float32, 1, "wavelength_angstrom")                    \
    F(monochromator, 296, Text, 20, "monochromator")                         \
    F(monochromatorTwoTheta, 316, Float32, 1, "monochromator_two_theta_deg") \
    F(collimator, 320, Text, 20, "collimator")                               \
    F(filter, 340, Text, 4, "filter")                                        \
    F(distance, 344, Float32, 1, "crystal_to_detector_distance_mm")          \
    F(generatorVoltage, 348, Float32, 1, "generator_voltage_kv")             \
    F(generatorCurrent, 352, Float32, 1, "generator_current_ma")             \
    F(focus, 356, Text, 12, "focus")                                         \
    F(xrayMemo, 368, Text, 80, "xray_memo")                                  \
    F(cameraTypeCode, 448, Int32, 1, "camera_type_code")                     \
    F(oscillationType, 452, Float32, 1, "oscillation_type")                  \
    F(reserved456, 456, Text, 56, "")                                        \
    F(spindleAxis, 512, Text, 4, "crystal_mount_spindle_axis")               \
    F(beamAxis, 516, Text, 4, "crystal_mount_beam_axis")                     \
    F(phiDatum, 520, Float32, 1, "phi_datum_deg")                            \
    F(oscillationStart, 524, Float32, 1, "oscillation_start_deg")            \
    F(oscillationEnd, 528, Float32, 1, "oscillation_end_deg")                \
    F(frameNumber, 532, Int32, 1, "frame_number")                            \
    F(exposureTime, 536, Float32, 1, "exposure_time_min")                    \
    F(xCentre, 540, Float32, 1, "direct_beam_x_pixels")                      \
    F(zCentre, 544, Float32, 1, "direct_beam_z_pixels")                      \
    F(omega, 548, Float32, 1, "omega_deg")                                   \
    F(chi, 552, Float32, 1, "chi_deg")                                       \
    F(twoTheta, 556, Float32, 1, "two_theta_deg")                            \
    F(mu, 560, Float32, 1, "mu_deg")                                         \
    F(reserved564, 564, Text, 204, "")                                       \
    F(xPixels, 768, Int32, 1, "x_pixels")                                    \
    F(zPixels, 772, Int32, 1, "z_pixels")                                    \
    F(xPixelSize, 776, Float32, 1, "x_pixel_size_mm")                        \
    F(zPixelSize, 780, Float32, 1, "z_pixel_size_mm")                        \
    F(recordLength, 784, Int32, 1, "record_length_bytes")                    \
    F(recordCount, 788, Int32, 1, "record_count")                            \
    F(startingLine, 792, Int32, 1, "starting_line")                          \
    F(plateNumber, 796, Int32, 1, "plate_number")                            \
    F(rato, 800, Float32, 1, "rato")                                         \
    F(fadingTimeStart, 804, Float32, 1, "fading_time_start")                 \
    F(fadingTimeEnd, 808, Float32, 1, "fading_time_end")                     \
    F(hostType, 812, Text, 10, "host_type")                                  \
    F(plateType, 822, Text, 10, "plate_type")                                \
    F(horizontalScanCode, 832, Int32, 1, "horizontal_scan_code")             \
    F(verticalScanCode, 836, Int32, 1, "vertical_scan_code")                 \
    F(frontBackScanCode, 840, Int32, 1, "front_back_scan_code")              \
    F(reserved844, 844, Text, 180, "")

// Block 2 of a header stored little-endian (old MS-DOS layout). Of its pixelOrderMarker only
// the first byte in memory counts: non-zero, the pixels are stored opposite to the header.
#define RAXIS_EXT_BLOCK_DOS_FIELDS(F)     \
    F(reserved0, 0, Text, 16, "")         \
    F(reserved16, 16, Int16, 5, "")       \
    F(pixelOrderMarker, 26, Int16, 1, "") \
    F(reserved28, 28, Text, 996, "")

// Block 2 of a header stored big-endian (standard layout); its pixelOrderMarker as above.
#define RAXIS_EXT_BLOCK_STD_FIELDS(F)     \
    F(reserved0, 0, Text, 16, "")         \
    F(reserved16, 16, Text, 20, "")       \
    F(reserved36, 36, Text, 20, "")       \
    F(reserved56, 56, Int32, 4, "")       \
    F(pixelOrderMarker, 72, Int32, 1, "") \
    F(reserved76, 76, Int32, 45, "")      \
    F(reserved256, 256, Text, 768, "")

namespace detail {
template <FieldKind K>
struct Element;
template <>
struct Element<FieldKind::Text> {
    using type = char;
};
template <>
struct Element<FieldKind::Int16> {
    using type = std::int16_t;
};
template <>
struct Element<FieldKind::Int32> {
    using type = std::int32_t;
};
template <>
struct Element<FieldKind::Float32> {
    using type = float;
};
// A member: one number as itself, a text or a run of numbers as an array.
template <FieldKind K, std::size_t N>
struct Storage {
    using type = typename Element<K>::type[N];
};
template <FieldKind K>
struct Storage<K, 1> {
    using type = typename Element<K>::type;
};
}  // namespace detail

#define RAXIS_MEMBER(name, offset, kind, count, ...) detail::Storage<FieldKind::kind, count>::type name;
#define RAXIS_ROW(name, offset, kind, count, key) HeaderField{#name, offset, FieldKind::kind, count, key},

struct IpHeader {
    RAXIS_IP_HEADER_FIELDS(RAXIS_MEMBER)
};
struct ExtBlockDos {
    RAXIS_EXT_BLOCK_DOS_FIELDS(RAXIS_MEMBER)
};
struct ExtBlockStd {
    RAXIS_EXT_BLOCK_STD_FIELDS(RAXIS_MEMBER)
};

inline constexpr HeaderField ipHeaderFields[] = {RAXIS_IP_HEADER_FIELDS(RAXIS_ROW)};
inline constexpr HeaderField extBlockDosFields[] = {RAXIS_EXT_BLOCK_DOS_FIELDS(RAXIS_ROW)};
inline constexpr HeaderField extBlockStdFields[] = {RAXIS_EXT_BLOCK_STD_FIELDS(RAXIS_ROW)};

#undef RAXIS_MEMBER
#undef RAXIS_ROW

// The table of a block type: fieldsOf<IpHeader> and so on.
template <class Block>
inline constexpr std::span<const HeaderField> fieldsOf = {};
template <>
inline constexpr std::span<const HeaderField> fieldsOf<IpHeader> = ipHeaderFields;
template <>
inline constexpr std::span<const HeaderField> fieldsOf<ExtBlockDos> = extBlockDosFields;
template <>
inline constexpr std::span<const HeaderField> fieldsOf<ExtBlockStd> = extBlockStdFields;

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

// A field's value read from a block through its row, whatever the field: a text up to its
// first NUL (trailing blanks kept), a number as held (host order once read). `index`
// chooses the element of a run of numbers.
using FieldValue = std::variant<std::string_view, std::int32_t, float>;

inline std::string_view textOf(const void* block, const HeaderField& f) {
    const char* begin = static_cast<const char*>(block) + f.offset;
    const void* nul = std::memchr(begin, '\0', f.length());
    return {begin, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : f.length()};
}

inline FieldValue valueOf(const void* block, const HeaderField& f, std::size_t index = 0) {
    const unsigned char* at = static_cast<const unsigned char*>(block) + f.offset + index * elementSize(f.kind);
    switch (f.kind) {
        case FieldKind::Text: break;
        case FieldKind::Int16: {
            std::int16_t v;
            std::memcpy(&v, at, sizeof v);
            return std::int32_t{v};
        }
        case FieldKind::Int32: {
            std::int32_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        case FieldKind::Float32: {
            float v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
    }
    return textOf(block, f);
}

template <class Block>
FieldValue valueOf(const Block& block, const HeaderField& f, std::size_t index = 0) {
    return valueOf(static_cast<const void*>(&block), f, index);
}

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
// Each field starts where the one before ends, numbers on their own alignment, and the
// last ends with the block: every byte belongs to exactly one field.
constexpr bool tilesTheBlock(std::span<const HeaderField> fields) {
    std::size_t end = 0;
    for (const HeaderField& f : fields) {
        if (f.offset != end || f.count == 0 || f.offset % elementSize(f.kind) != 0) return false;
        end = f.offset + f.length();
    }
    return end == blockSize;
}
constexpr bool keysAreUnique(std::span<const HeaderField> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (std::size_t j = i + 1; j < fields.size(); ++j)
            if (fields[i].listed() && fields[i].key == fields[j].key) return false;
    return true;
}
}  // namespace detail

// The compiler's layout is the table's: each member at its offset and of its length.
#define RAXIS_PROVE(Block, name, offset, kind, count)                                                               \
    static_assert(offsetof(Block, name) == (offset) && sizeof(Block::name) == (count)*elementSize(FieldKind::kind), \
                  #Block "::" #name " lies where its table row says");
#define RAXIS_PROVE_IP_HEADER(name, offset, kind, count, ...) RAXIS_PROVE(IpHeader, name, offset, kind, count)
#define RAXIS_PROVE_EXT_BLOCK_DOS(name, offset, kind, count, ...) RAXIS_PROVE(ExtBlockDos, name, offset, kind, count)
#define RAXIS_PROVE_EXT_BLOCK_STD(name, offset, kind, count, ...) RAXIS_PROVE(ExtBlockStd, name, offset, kind, count)
RAXIS_IP_HEADER_FIELDS(RAXIS_PROVE_IP_HEADER)
RAXIS_EXT_BLOCK_DOS_FIELDS(RAXIS_PROVE_EXT_BLOCK_DOS)
RAXIS_EXT_BLOCK_STD_FIELDS(RAXIS_PROVE_EXT_BLOCK_STD)
#undef RAXIS_PROVE
#undef RAXIS_PROVE_IP_HEADER
#undef RAXIS_PROVE_EXT_BLOCK_DOS
#undef RAXIS_PROVE_EXT_BLOCK_STD

static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4 && sizeof(std::int16_t) == 2);
static_assert(sizeof(IpHeader) == blockSize);
static_assert(sizeof(ExtBlockDos) == blockSize);
static_assert(sizeof(ExtBlockStd) == blockSize);
static_assert(sizeof(SecondBlock) == blockSize);
static_assert(detail::tilesTheBlock(ipHeaderFields));
static_assert(detail::tilesTheBlock(extBlockDosFields));
static_assert(detail::tilesTheBlock(extBlockStdFields));
static_assert(detail::keysAreUnique(ipHeaderFields));

static_assert(headerLength(true) == 2048 && headerLength(false) == 2048);
static_assert(outputRecordLength(3000, false) == 6000 && outputRecordLength(3000, true) == 6144);
static_assert(outputRecordLength(1025, false) == 2050 && outputRecordLength(1025, true) == 2560);

}  // namespace raxis
