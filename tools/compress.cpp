#include "tools/compress.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace tools {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("compress: ") + what); }

// Whole buffers at once: zlib's and libbz2's counters are 32 bits, far above any frame.
Bytes gzipped(std::span<const std::uint8_t> data) {
    if (data.size() > UINT_MAX / 2) fail("input too large for one call");
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) fail("deflate");
    return out;
}

Bytes bzipped(std::span<const std::uint8_t> data) {
    if (data.size() > UINT_MAX / 2) fail("input too large for one call");
    Bytes out(data.size() + data.size() / 100 + 600);
    auto length = static_cast<unsigned int>(out.size());
    // libbz2 takes a char* source and no null one, even for no bytes.
    Bytes in(data.begin(), data.end());
    char none = 0;
    char* source = in.empty() ? &none : reinterpret_cast<char*>(in.data());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length, source,
                                 static_cast<unsigned int>(in.size()), 1, 0, 0) != BZ_OK)
        fail("BZ2_bzBuffToBuffCompress");
    out.resize(length);
    return out;
}

Bytes xzed(std::span<const std::uint8_t> data) {
    Bytes out(lzma_stream_buffer_bound(data.size()));
    std::size_t length = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &length,
                                out.size()) != LZMA_OK)
        fail("lzma_easy_buffer_encode");
    out.resize(length);
    return out;
}

Bytes zstded(std::span<const std::uint8_t> data) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (!context) fail("ZSTD_createCCtx");
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    Bytes out(ZSTD_compressBound(data.size()));
    const std::size_t length = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(length)) fail("ZSTD_compress2");
    out.resize(length);
    return out;
}

void putLittle(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The dictionary byte of an LZMA2 filter: 2 or 3 times a power of two, from 4 KiB.
std::uint8_t xzDictionaryByte(std::uint64_t window) {
    for (unsigned b = 0; b < 40; ++b)
        if ((std::uint64_t{2 | (b & 1)} << (b / 2 + 11)) == window) return static_cast<std::uint8_t>(b);
    throw std::invalid_argument("compress: xz cannot declare that dictionary size");
}

// The stream of the fastest preset, with its block header's dictionary size rewritten and
// that header's CRC-32 made good again. The block header follows the 12-byte stream header:
// its size, flags, the sizes the flags announce, then the one filter (LZMA2, 0x21) with its
// one-byte properties.
Bytes xzDeclaring(std::span<const std::uint8_t> data, std::uint64_t window) {
    const std::uint8_t dictionary = xzDictionaryByte(window);
    Bytes stream = xzed(data);
    const std::size_t header = 12;
    const std::size_t headerSize = (stream.at(header) + 1u) * 4;
    std::size_t at = header + 2;
    for (const std::uint8_t present : {0x40, 0x80})
        if (stream.at(header + 1) & present)
            while (stream.at(at++) & 0x80) {
            }
    if (stream.at(at) != 0x21 || stream.at(at + 1) != 1) fail("unexpected xz block header");
    stream.at(at + 2) = dictionary;
    const std::uint32_t crc = lzma_crc32(stream.data() + header, headerSize - 4, 0);
    for (std::size_t i = 0; i < 4; ++i)
        stream.at(header + headerSize - 4 + i) = static_cast<std::uint8_t>(crc >> (8 * i));
    return stream;
}

// Exponent and mantissa: 2^(10 + e) plus e/8 of that times m.
std::uint8_t zstdWindowDescriptor(std::uint64_t window) {
    for (unsigned e = 0; e < 32; ++e)
        for (unsigned m = 0; m < 8; ++m) {
            const std::uint64_t base = std::uint64_t{1} << (10 + e);
            if (base + base / 8 * m == window) return static_cast<std::uint8_t>(e << 3 | m);
        }
    throw std::invalid_argument("compress: zstd cannot declare that window size");
}

// A frame written by hand: magic, a descriptor saying an 8-byte content size and no checksum,
// the window descriptor, the content size, then raw blocks of at most 128 KiB (and never more
// than the window), the last one marked.
Bytes zstdDeclaring(std::span<const std::uint8_t> data, std::uint64_t window) {
    const std::uint8_t descriptor = zstdWindowDescriptor(window);
    Bytes frame{0x28, 0xb5, 0x2f, 0xfd, 0xC0, descriptor};
    putLittle(frame, data.size(), 8);
    const std::size_t blockLimit = static_cast<std::size_t>(std::min<std::uint64_t>(window, 128 * 1024));
    std::size_t at = 0;
    do {
        const std::size_t size = std::min(blockLimit, data.size() - at);
        const bool last = at + size == data.size();
        putLittle(frame, static_cast<std::uint64_t>(size) << 3 | (last ? 1 : 0), 3);
        frame.insert(frame.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    } while (at < data.size());
    return frame;
}

}  // namespace

Bytes compressBytes(std::span<const std::uint8_t> data, raxis::Compression kind) {
    switch (kind) {
        case raxis::Compression::Gzip: return gzipped(data);
        case raxis::Compression::Bzip2: return bzipped(data);
        case raxis::Compression::Xz: return xzed(data);
        case raxis::Compression::Zstd: return zstded(data);
        case raxis::Compression::None: break;
    }
    return Bytes(data.begin(), data.end());
}

std::size_t trailerStart(std::span<const std::uint8_t> stream, raxis::Compression kind) {
    switch (kind) {
        case raxis::Compression::Gzip: return stream.size() - 8;
        // 48 bits of marker and 32 of CRC after the last block's last bit, then padding.
        case raxis::Compression::Bzip2: return stream.size() - 10;
        case raxis::Compression::Xz: {
            // The footer: CRC-32, the index size in 4-byte units less one, flags, magic.
            const std::size_t at = stream.size() - 8;
            const std::uint32_t backward =
                static_cast<std::uint32_t>(stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16) |
                static_cast<std::uint32_t>(stream[at + 3]) << 24;
            return stream.size() - 12 - (std::size_t{backward} + 1) * 4 - 8;  // CRC-64 check
        }
        case raxis::Compression::Zstd: return stream.size() - 4;
        case raxis::Compression::None: break;
    }
    return stream.size();
}

Bytes compressDeclaringWindow(std::span<const std::uint8_t> data, raxis::Compression kind, std::uint64_t window) {
    if (kind == raxis::Compression::Xz) return xzDeclaring(data, window);
    if (kind == raxis::Compression::Zstd) return zstdDeclaring(data, window);
    throw std::invalid_argument("compress: only xz and zstd declare a window");
}

}  // namespace tools
