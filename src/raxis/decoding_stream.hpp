// Inside the input streams: the open file under every stream, the base every decoder
// builds on, and the one factory per file kind (plain_stream.cpp, gzip_stream.cpp,
// bzip2_stream.cpp, xz_stream.cpp, zstd_stream.cpp). Only src/raxis includes this; the
// rest of the program sees input_stream.hpp and compression.hpp.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "raxis/compression.hpp"
#include "raxis/input_stream.hpp"

namespace raxis {

// The longest magic number of compressionFormats(): the bytes read to recognise a file.
inline constexpr std::size_t longestMagic = 6;

// One per file kind; a compressed kind's is defined only where the build has its library.
// A plain file's, read in blocks of `block` bytes.
std::unique_ptr<InputStream> openPlainStream(std::FILE* file, std::span<const unsigned char> kept,
                                             ReadInterrupted endsRead, std::size_t block);
std::unique_ptr<InputStream> openGzipStream(std::FILE* file, std::span<const unsigned char> kept,
                                            ReadInterrupted endsRead);
std::unique_ptr<InputStream> openBzip2Stream(std::FILE* file, std::span<const unsigned char> kept,
                                             ReadInterrupted endsRead);
std::unique_ptr<InputStream> openXzStream(std::FILE* file, std::span<const unsigned char> kept,
                                          ReadInterrupted endsRead);
std::unique_ptr<InputStream> openZstdStream(std::FILE* file, std::span<const unsigned char> kept,
                                            ReadInterrupted endsRead);

// Any stream on a file that cannot seek (forward_only_stream.cpp): read forward, counted,
// its first header record kept.
std::unique_ptr<InputStream> readForwardOnly(std::unique_ptr<InputStream> inner);

// fread, but a read that a signal interrupts goes on unless endsRead says to end it.
std::size_t readOn(std::FILE* file, unsigned char* destination, std::size_t size, ReadInterrupted endsRead);

// The open file under a stream. The bytes looked at to recognise the compression are read
// again after a seek back to 0; a file that cannot seek (a pipe) keeps them here instead.
class RawFile {
public:
    explicit RawFile(std::FILE* file) : file_(file) {}
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    ~RawFile() { std::fclose(file_); }

    std::FILE* get() const { return file_; }

    void keep(std::span<const unsigned char> bytes) {
        kept_ = bytes.size();
        std::copy(bytes.begin(), bytes.end(), prefix_.begin());
        used_ = 0;
    }
    std::size_t pending() const { return kept_ - used_; }

    std::size_t read(unsigned char* destination, std::size_t size) {
        const std::size_t fromPrefix = std::min(size, pending());
        std::memcpy(destination, prefix_.data() + used_, fromPrefix);
        used_ += fromPrefix;
        if (fromPrefix == size) return size;
        return fromPrefix + readOn(file_, destination + fromPrefix, size - fromPrefix, endsRead_);
    }
    void endReadsWhen(ReadInterrupted endsRead) { endsRead_ = endsRead; }

    // One read() of up to size bytes, the kept ones first: what a pipe holds now, as much
    // of a file as asked where it has that much. 0 at the end of the data, on an error and
    // on a read a signal interrupts that endsRead ends. A stream without a descriptor (one
    // in memory) is read by fread.
    std::size_t readSome(unsigned char* destination, std::size_t size);
    // As fseeko(SEEK_SET), on the descriptor where readSome reads it.
    bool seek(std::int64_t offset);

    bool rewind();

    bool failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
    ReadInterrupted endsRead_ = nullptr;
    std::array<unsigned char, longestMagic> prefix_{};
    std::size_t kept_ = 0;
    std::size_t used_ = 0;
};

// A plain file's reads: few system calls, and a buffer far under the memory a run may take.
inline constexpr std::size_t plainBlockSize = 256 * 1024;
inline constexpr std::size_t inputBufferSize = 128 * 1024;
inline constexpr std::size_t discardBufferSize = 64 * 1024;

inline unsigned int clampToUnsigned(std::size_t size) {
    return static_cast<unsigned int>(std::min<std::size_t>(size, UINT_MAX));
}

// What every decoder shares: the compressed bytes in a small buffer, the count of bytes
// decoded, the position the caller sees, and the verdict. A decoder fills output until it
// is full or the stream has ended (ended_ set, with status_ saying how).
class DecodingInputStream : public InputStream {
public:
    DecodingInputStream(std::FILE* file, Compression kind)
        : raw_(file), kind_(kind), input_(new unsigned char[inputBufferSize]) {}
    void keep(std::span<const unsigned char> bytes) { raw_.keep(bytes); }
    void endReadsWhen(ReadInterrupted endsRead) { raw_.endReadsWhen(endsRead); }

    std::size_t read(void* destination, std::size_t size) override;
    std::int64_t position() const override { return position_; }
    bool skipTo(std::int64_t offset) override;
    StreamStatus finish() override;
    StreamStatus status() const override { return status_; }
    Compression compression() const override { return kind_; }

protected:
    // Decodes up to size bytes into out; returns how many. Called only while !ended_.
    virtual std::size_t decode(unsigned char* out, std::size_t size) = 0;
    // Back to the state of a decoder that has seen nothing; false when it cannot start.
    virtual bool resetDecoder() = 0;

    unsigned char* inData() const { return input_.get() + inStart_; }
    std::size_t inAvailable() const { return inEnd_ - inStart_; }
    void consume(std::size_t count) { inStart_ += count; }
    bool inputAtEnd() const { return inAvailable() == 0 && eof_; }
    bool fileEnded() const { return eof_; }

    // Tops the buffer up with the file's next bytes; an error reading the file is Corrupt.
    void refill();

    // Tops the buffer up when it is empty; false when reading the file failed. The decoder
    // is called even when no input is left: it may still hold output it has not handed out
    // (a bzip2 block, the rest of a deflate match). Only a call that gets nowhere with no
    // input left finds the stream cut short.
    bool inputOrEnd() {
        if (inAvailable() == 0) refill();
        return !ended();
    }
    // After a decoder call that neither took input nor gave output.
    void stuck() { fail(inputAtEnd() ? StreamStatus::CutShort : StreamStatus::Corrupt); }

    // After one member has ended: true when another of the same kind (its magic number)
    // follows. The file ending there ends the stream; any other bytes are corrupt, except
    // the first bytes of a next member that the file ends inside, which is a stream cut short.
    bool nextMemberFollows(std::span<const unsigned char> magic);

    void fail(StreamStatus why) {
        if (status_ != StreamStatus::Corrupt) status_ = why;
        ended_ = true;
    }
    void endCleanly() { ended_ = true; }
    bool ended() const { return ended_; }

private:
    bool restart();
    void discard(std::int64_t count);

    RawFile raw_;
    Compression kind_;
    std::unique_ptr<unsigned char[]> input_;
    std::unique_ptr<unsigned char[]> discardBuffer_;
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    bool eof_ = false;
    std::int64_t decoded_ = 0;
    std::int64_t position_ = 0;
    bool ended_ = false;
    StreamStatus status_ = StreamStatus::Ok;
};

// A decoder's factory: the stream, holding the bytes a file that cannot seek has given already.
template <class Stream>
std::unique_ptr<InputStream> openDecoding(std::FILE* file, std::span<const unsigned char> kept,
                                          ReadInterrupted endsRead) {
    auto stream = std::make_unique<Stream>(file);
    stream->endReadsWhen(endsRead);
    if (!kept.empty()) stream->keep(kept);
    return stream;
}

// The magic number of a kind, from its row.
inline std::span<const unsigned char> magicOf(Compression kind) { return formatOf(kind)->magic; }

}  // namespace raxis
