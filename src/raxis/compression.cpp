/*
 * Recognises a compressed file by its first bytes and ties each kind to its name, suffix and
 * decoder factory. Lookups in both directions walk one constant table, so a new kind needs a row
 * there. A build without the libraries keeps the rows and only nulls their factories, so detection
 * and naming still work.
 */
#include "raxis/compression.hpp"

#include <algorithm>
#include <array>

#include "raxis/decoding_stream.hpp"

namespace raxis {

namespace {

constexpr std::array<unsigned char, 2> gzipMagic{0x1f, 0x8b};
constexpr std::array<unsigned char, 3> bzip2Magic{'B', 'Z', 'h'};
constexpr std::array<unsigned char, 6> xzMagic{0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr std::array<unsigned char, 4> zstdMagic{0x28, 0xb5, 0x2f, 0xfd};

// A decoder is linked only where the build has its library.
#if defined(TAREL_COMPRESSION)
#define RAXIS_DECODER(factory) &factory
#else
#define RAXIS_DECODER(factory) nullptr
#endif

// The magics differ in their first byte, so at most one row can match and row order does not
// affect detection.
const CompressionFormat formats[] = {
    {Compression::Gzip, "gzip", "gz", gzipMagic, RAXIS_DECODER(openGzipStream)},
    {Compression::Bzip2, "bzip2", "bz2", bzip2Magic, RAXIS_DECODER(openBzip2Stream)},
    {Compression::Xz, "xz", "xz", xzMagic, RAXIS_DECODER(openXzStream)},
    {Compression::Zstd, "zstd", "zst", zstdMagic, RAXIS_DECODER(openZstdStream)},
};

#undef RAXIS_DECODER

// RawFile keeps at most longestMagic bytes for a file that cannot seek; a longer magic would
// overrun that array.
static_assert(std::max({gzipMagic.size(), bzip2Magic.size(), xzMagic.size(), zstdMagic.size()}) <= longestMagic);

}  // namespace

std::span<const CompressionFormat> compressionFormats() { return formats; }

const CompressionFormat* formatOf(Compression kind) {
    for (const CompressionFormat& f : formats)
        if (f.kind == kind) return &f;
    return nullptr;
}

Compression detectCompression(std::span<const unsigned char> firstBytes) {
    // The size test must come first, since std::equal reads as many bytes as the magic has.
    for (const CompressionFormat& f : formats)
        if (firstBytes.size() >= f.magic.size() && std::equal(f.magic.begin(), f.magic.end(), firstBytes.begin()))
            return f.kind;
    return Compression::None;
}

const char* compressionName(Compression compression) {
    const CompressionFormat* f = formatOf(compression);
    // data() serves as a C string because each row's name is a whole literal, with its terminating
    // zero.
    return f ? f->name.data() : "plain";
}

bool decodesCompressedInputs() {
    return std::any_of(std::begin(formats), std::end(formats), [](const CompressionFormat& f) { return f.built(); });
}

}  // namespace raxis
