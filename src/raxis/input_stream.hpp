// Reading an input image as a stream of bytes: a plain file, or one compressed in a way of
// compressionFormats() (gzip, bzip2, xz, zstd), recognised by its first bytes and decoded as
// it is read, each by its own decoder (decoding_stream.hpp). Everything above this layer
// sees the uncompressed bytes and their positions only.
//
// Reads are judged as for a C stream: by position() afterwards, not by the count returned.
// A compressed stream adds one more verdict, status(): CutShort when its data ends before
// the stream does, before its last check included (a short file where lines are missing),
// Corrupt when its data or a checksum is wrong or it declares more decoder memory than
// maxDecoderWindow. Lines already read from a corrupt stream may hold wrong bytes, so
// finish() decodes whatever is left to the end before the input is trusted as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "raxis/compression.hpp"

namespace raxis {

// Largest window (xz: decoder memory, zstd: window size) a stream may declare.
inline constexpr std::uint64_t maxDecoderWindow = std::uint64_t{256} << 20;

enum class StreamStatus { Ok, CutShort, Corrupt };

class InputStream {
public:
    virtual ~InputStream() = default;
    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Up to size bytes into destination, as fread: fewer at the end of the data (or of the
    // good data of a stream that is cut short or corrupt). Returns the count.
    virtual std::size_t read(void* destination, std::size_t size) = 0;

    // The next size bytes where they lie whole inside the stream's own buffer: a pointer to
    // them there, valid until the next call on the stream, with the position moved past
    // them. Null where they do not (near the end of the data, longer than the buffer, or a
    // stream without one), and then nothing is read: the caller reads them with read().
    virtual const unsigned char* view(std::size_t size) {
        static_cast<void>(size);
        return nullptr;
    }

    // Bytes of the uncompressed stream before the next read, as ftello: after a short read,
    // where the data ended; after skipTo, the offset asked for, beyond the end included.
    // A file that cannot seek (a pipe) is counted as it is read, so it has positions too.
    virtual std::int64_t position() const = 0;

    // Positions at an absolute offset, as fseeko(SEEK_SET): an offset beyond the end is no
    // error. A compressed stream decodes and discards up to the offset; going back re-decodes
    // from the start, where the file can seek. A file that cannot seek (a pipe) goes forward
    // by reading, and back only within the header record (2048 bytes), which it keeps while
    // it has read no further. False for a negative offset, for a stream that cannot go there
    // (a pipe asked to go back past its first 2048 bytes) and for a compressed stream that
    // is found corrupt on the way.
    virtual bool skipTo(std::int64_t offset) = 0;

    // Decodes the rest of a compressed stream to its end, so that every checksum in it is
    // verified, and gives the verdict; the position is not changed, but on a file that
    // cannot seek (a pipe) nothing more can be read. Ok for a plain file.
    virtual StreamStatus finish() = 0;

    // The verdict so far; only a compressed stream leaves Ok.
    virtual StreamStatus status() const = 0;

    virtual Compression compression() const = 0;
};

// The one rule by which every reader trusts an input as a whole: the rest of a compressed
// stream decoded (finish()), and the stream ends where its data and every check end, neither
// cut short before them nor corrupt. Always true for a plain file. status() keeps the verdict.
bool checkedWhole(InputStream& stream);

// endsRead (see ReadInterrupted in compression.hpp) decides what a read that a signal
// interrupts does; none: it reads on.
// Opens a file read-only ("rb") and reads it by the compression its first bytes name.
// Null when the file cannot be opened. A decoder that cannot start makes a stream that is
// Corrupt from the first read on.
std::unique_ptr<InputStream> openInputStream(const std::string& path, ReadInterrupted endsRead = nullptr);

// The same on a stream opened for binary reading, which the result then owns. A plain file is
// read in blocks of `plainBlock` bytes (plainBlockSize unless a caller that keeps many files
// open asks for less; compressed files read theirs as their decoders do).
std::unique_ptr<InputStream> adoptInputStream(std::FILE* file, ReadInterrupted endsRead = nullptr,
                                              std::size_t plainBlock = 0);

// Opens a file read-only ("rb") for adoptInputStream, refusing a folder, which opens for
// reading but holds no bytes, as Python's open does: null with errno EISDIR, else fopen's
// null and errno.
std::FILE* openInputFile(const std::string& path);

}  // namespace raxis
