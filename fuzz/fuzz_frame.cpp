// Arbitrary bytes through what tarel.read does (the run library's FrameReader), and what the
// Python package does with a frame read: decode it, write it, read it back. Checked against
// the bytes themselves: a plain file's lines are its bytes at the line offsets, every
// intensity lies within what the frame's rato allows, and a frame written and read again has
// the same size, orders and pixels (unless its header begins as a compressed file does).
//
// Input: a byte c, then the file. The harness compresses the file first when c is 1 to the
// number of compressions (that row of raxis::compressionFormats(): 1 gzip, 2 bzip2, 3 xz,
// 4 zstd); anything else leaves the bytes as they come, broken compressed files included.
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "raxis/byte_order.hpp"
#include "raxis/compression.hpp"
#include "raxis/input_stream.hpp"
#include "run/frames.hpp"
#include "support.hpp"
#ifdef TAREL_COMPRESSION
#include "tools/compress.hpp"
#endif

namespace {

namespace fs = std::filesystem;

using fuzz::require;

// A file in memory that behaves as one on disk.
std::FILE* memoryFile(std::span<const std::uint8_t> bytes) {
    const int fd = memfd_create("tarel-fuzz-frame", 0);
    require(fd >= 0, "a memory file");
    require(bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write it");
    require(lseek(fd, 0, SEEK_SET) == 0, "back to its start");
    std::FILE* file = fdopen(fd, "rb");
    require(file != nullptr, "a stream on it");
    return file;
}

std::vector<std::uint8_t> fileOf(const std::uint8_t* data, std::size_t size, bool& plain) {
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    plain = true;
#ifdef TAREL_COMPRESSION
    const std::span<const raxis::CompressionFormat> formats = raxis::compressionFormats();
    const unsigned choice = data[0];
    if (choice >= 1 && choice <= formats.size()) {
        bytes = tools::compressBytes(bytes, formats[choice - 1].kind);
        plain = false;
    }
#endif
    // Bytes that begin as a compressed stream does are decoded as one, whoever made them.
    const raxis::Compression kind = raxis::detectCompression(bytes);
    if (kind != raxis::Compression::None && raxis::formatOf(kind)->built()) plain = false;
    return bytes;
}

// The file written, in tarel-fuzz-frame-<pid> under the temporary directory.
const std::string& scratchFile() {
    static const std::string path = (fuzz::scratchFolder("tarel-fuzz-frame-") / "written.img").string();
    return path;
}

// The values of a plain file's line z as its bytes give them, in the file's pixel order.
void checkLinesAreTheBytes(const tarel::FrameHeader& frame, const std::uint16_t* stored,
                           std::span<const std::uint8_t> file, std::int64_t recordLength) {
    const bool little = frame.pixelsLittleEndian();
    for (std::int32_t z = 0; z < frame.height; ++z) {
        const std::size_t at = static_cast<std::size_t>((z + 1) * recordLength);
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const std::uint8_t* b = file.data() + at + 2 * static_cast<std::size_t>(x);
            const std::uint16_t expected =
                little ? static_cast<std::uint16_t>(b[0] | b[1] << 8) : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
            require(stored[static_cast<std::size_t>(z) * frame.width + x] == expected, "a line is its bytes");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    bool plain = true;
    const std::vector<std::uint8_t> file = fileOf(data, size, plain);
    std::unique_ptr<std::uint16_t[]> stored;
    tarel::FrameHeader frame;
    std::int64_t recordLength = 0;
    try {
        tarel::FrameReader reader(memoryFile(file));
        frame = reader.header();
        recordLength = frame.record.header.recordLength;
        require(frame.width >= 1 && frame.width <= 10000 && frame.height >= 1 && frame.height <= 10000, "a size");
        stored.reset(new std::uint16_t[frame.pixels()]);
        reader.readPixels(stored.get(), nullptr);
    } catch (const tarel::FrameFailure& failure) {
        require(failure.kind == tarel::FrameFailure::Kind::Format && !failure.message.empty(), "a format message");
        return 0;
    }
    if (plain) checkLinesAreTheBytes(frame, stored.get(), file, recordLength);

    std::vector<std::int32_t> intensities(frame.pixels());
    tarel::decodeFrame(frame, stored.get(), intensities.data());
    for (const std::int32_t v : intensities) require(v >= 0 && v <= frame.codec.largestValue, "an intensity in range");

    const std::string& path = scratchFile();
    tarel::writeFrame(frame, stored.get(), path, nullptr);
    // A header whose first bytes are a compression's magic number (a compressed file can
    // hold one) is written as it is, as the program writes it, and then reads as that
    // compression: no reading back of such a file.
    std::unique_ptr<raxis::InputStream> written = raxis::openInputStream(path);
    require(written != nullptr, "the file written opens");
    const bool readsAsWritten = written->compression() == raxis::Compression::None;
    written.reset();
    if (!readsAsWritten) {
        std::remove(path.c_str());
        return 0;
    }
    tarel::FrameReader again(path);
    const tarel::FrameHeader& read = again.header();
    require(read.width == frame.width && read.height == frame.height, "the size written");
    require(read.record.oldLayout == frame.record.oldLayout && read.codec.pixelSwap == frame.codec.pixelSwap,
            "the orders written");
    std::unique_ptr<std::uint16_t[]> back(new std::uint16_t[read.pixels()]);
    again.readPixels(back.get(), nullptr);
    require(std::memcmp(back.get(), stored.get(), 2 * frame.pixels()) == 0, "the pixels written");
    std::remove(path.c_str());
    return 0;
}
