#include "raxis/input_stream.hpp"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#if defined(TAREL_COMPRESSION)
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#endif

#include "raxis/ip_header.hpp"

namespace raxis {

namespace {

constexpr std::array<unsigned char, 2> gzipMagic{0x1f, 0x8b};
constexpr std::array<unsigned char, 3> bzip2Magic{'B', 'Z', 'h'};
constexpr std::array<unsigned char, 6> xzMagic{0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr std::array<unsigned char, 4> zstdMagic{0x28, 0xb5, 0x2f, 0xfd};
constexpr std::size_t longestMagic = xzMagic.size();

template <std::size_t N>
bool startsWith(std::span<const unsigned char> bytes, const std::array<unsigned char, N>& magic) {
    return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// fread, but a read that a signal interrupts goes on unless endsRead says to end it.
std::size_t readOn(std::FILE* file, unsigned char* destination, std::size_t size, ReadInterrupted endsRead) {
    std::size_t got = 0;
    for (;;) {
        errno = 0;
        got += std::fread(destination + got, 1, size - got, file);
        if (got == size || !std::ferror(file) || errno != EINTR || (endsRead && endsRead())) return got;
        std::clearerr(file);
    }
}

// The open file under a stream. The bytes looked at to recognise the compression are read
// again after a seek back to 0; a file that cannot seek (a pipe) keeps them here instead.
class RawFile {
public:
    RawFile(std::FILE* file, ReadInterrupted endsRead) : file_(file), endsRead_(endsRead) {}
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

    bool rewind() {
        if (fseeko(file_, 0, SEEK_SET) != 0) return false;
        std::clearerr(file_);
        kept_ = used_ = 0;
        return true;
    }

    bool failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
    ReadInterrupted endsRead_;
    std::array<unsigned char, longestMagic> prefix_{};
    std::size_t kept_ = 0;
    std::size_t used_ = 0;
};

// Exactly the C stream: fread, ftello and fseeko.
class PlainInputStream final : public InputStream {
public:
    PlainInputStream(std::FILE* file, ReadInterrupted endsRead) : raw_(file, endsRead) {}
    void keep(std::span<const unsigned char> bytes) { raw_.keep(bytes); }

    std::size_t read(void* destination, std::size_t size) override {
        return raw_.read(static_cast<unsigned char*>(destination), size);
    }
    // Under a ForwardOnlyInputStream where the file cannot seek; there ftello gives -1.
    std::int64_t position() const override {
        const off_t at = ftello(raw_.get());
        return at < 0 ? -1 : static_cast<std::int64_t>(at);
    }
    bool skipTo(std::int64_t offset) override { return fseeko(raw_.get(), static_cast<off_t>(offset), SEEK_SET) == 0; }
    StreamStatus finish() override { return StreamStatus::Ok; }
    StreamStatus status() const override { return StreamStatus::Ok; }
    Compression compression() const override { return Compression::None; }

private:
    RawFile raw_;
};

// A file that cannot seek (a pipe, a FIFO, a terminal) read forward only, whatever it holds.
// Its position is counted here, a skip forward reads and drops the bytes in between, and the
// first header record's worth of bytes is kept, so that the positioning rules that go back
// into it (the first line of records shorter than the header) are met in constant memory.
// Going back anywhere else is refused, as fseeko on a pipe refuses it.
class ForwardOnlyInputStream final : public InputStream {
public:
    static constexpr std::size_t keptBytes = 2 * blockSize;

    explicit ForwardOnlyInputStream(std::unique_ptr<InputStream> inner) : inner_(std::move(inner)) {}

    std::size_t read(void* destination, std::size_t size) override {
        auto* out = static_cast<unsigned char*>(destination);
        std::size_t done = 0;
        if (position_ < consumed_) {
            // Only within the kept start: skipTo goes back nowhere else.
            done = std::min(size, static_cast<std::size_t>(consumed_ - position_));
            std::memcpy(out, kept_.data() + position_, done);
            position_ += static_cast<std::int64_t>(done);
        }
        // Past the end of the data after a skip beyond it: nothing more, as fseeko leaves it.
        if (done == size || position_ > consumed_) return done;
        const std::size_t got = take(out + done, size - done);
        position_ = consumed_;
        return done + got;
    }

    std::int64_t position() const override { return position_; }

    bool skipTo(std::int64_t offset) override {
        if (offset < 0) return false;
        if (offset < consumed_) {
            if (consumed_ > static_cast<std::int64_t>(keptBytes)) return false;
            position_ = offset;
            return true;
        }
        if (!dropBuffer_) dropBuffer_.reset(new unsigned char[dropBufferSize]);
        while (consumed_ < offset) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::int64_t>(offset - consumed_, dropBufferSize));
            if (take(dropBuffer_.get(), piece) < piece) break;
        }
        if (inner_->status() == StreamStatus::Corrupt) {
            position_ = consumed_;
            return false;
        }
        position_ = offset;
        return true;
    }

    StreamStatus finish() override { return inner_->finish(); }
    StreamStatus status() const override { return inner_->status(); }
    Compression compression() const override { return inner_->compression(); }

private:
    static constexpr std::size_t dropBufferSize = 16 * 1024;

    // The next bytes of the file, the start of them kept.
    std::size_t take(unsigned char* out, std::size_t size) {
        const std::size_t got = inner_->read(out, size);
        if (consumed_ < static_cast<std::int64_t>(keptBytes)) {
            const std::size_t room = keptBytes - static_cast<std::size_t>(consumed_);
            std::memcpy(kept_.data() + consumed_, out, std::min(got, room));
        }
        consumed_ += static_cast<std::int64_t>(got);
        return got;
    }

    std::unique_ptr<InputStream> inner_;
    std::array<unsigned char, keptBytes> kept_{};
    std::unique_ptr<unsigned char[]> dropBuffer_;
    std::int64_t consumed_ = 0;  // bytes taken from inner_
    std::int64_t position_ = 0;
};

#if defined(TAREL_COMPRESSION)

constexpr std::size_t inputBufferSize = 128 * 1024;
constexpr std::size_t discardBufferSize = 64 * 1024;

unsigned int clampToUnsigned(std::size_t size) {
    return static_cast<unsigned int>(std::min<std::size_t>(size, UINT_MAX));
}

// What every decoder shares: the compressed bytes in a small buffer, the count of bytes
// decoded, the position the caller sees, and the verdict. A decoder fills output until it
// is full or the stream has ended (ended_ set, with status_ saying how).
class DecodingInputStream : public InputStream {
public:
    DecodingInputStream(std::FILE* file, ReadInterrupted endsRead, Compression kind)
        : raw_(file, endsRead), kind_(kind), input_(new unsigned char[inputBufferSize]) {}
    void keep(std::span<const unsigned char> bytes) { raw_.keep(bytes); }

    std::size_t read(void* destination, std::size_t size) override {
        if (size == 0) return 0;
        // After finish() the decoder stands past the position; go back to it first.
        if (position_ < decoded_ && !skipTo(position_)) return 0;
        if (ended_) return 0;
        auto* out = static_cast<unsigned char*>(destination);
        std::size_t got = 0;
        while (got < size && !ended_) got += decode(out + got, size - got);
        decoded_ += static_cast<std::int64_t>(got);
        position_ = decoded_;
        return got;
    }

    std::int64_t position() const override { return position_; }

    bool skipTo(std::int64_t offset) override {
        if (offset < 0 || status_ == StreamStatus::Corrupt) return false;
        if (offset < decoded_ && !restart()) return false;
        discard(offset - decoded_);
        if (status_ == StreamStatus::Corrupt) {
            position_ = decoded_;
            return false;
        }
        // Past the end of the data, as fseeko: the next read gives nothing.
        position_ = offset;
        return true;
    }

    StreamStatus finish() override {
        discard(INT64_MAX);
        return status_;
    }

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
    void refill() {
        if (eof_) return;
        if (inStart_ > 0) {
            std::memmove(input_.get(), inData(), inAvailable());
            inEnd_ -= inStart_;
            inStart_ = 0;
        }
        const std::size_t want = inputBufferSize - inEnd_;
        const std::size_t got = raw_.read(input_.get() + inEnd_, want);
        inEnd_ += got;
        if (got < want) {
            eof_ = true;
            if (raw_.failed()) fail(StreamStatus::Corrupt);
        }
    }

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

    // After one member has ended: true when another of the same kind follows. The file
    // ending there ends the stream; any other bytes are corrupt, except the first bytes of
    // a next member that the file ends inside, which is a stream cut short.
    template <std::size_t N>
    bool nextMemberFollows(const std::array<unsigned char, N>& magic) {
        while (inAvailable() < N && !eof_) refill();
        if (ended_) return false;
        const std::size_t have = std::min(inAvailable(), N);
        if (have == 0) {
            ended_ = true;
            return false;
        }
        if (!std::equal(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(have), inData())) {
            fail(StreamStatus::Corrupt);
            return false;
        }
        if (have < N) {
            fail(StreamStatus::CutShort);
            return false;
        }
        return true;
    }

    void fail(StreamStatus why) {
        if (status_ != StreamStatus::Corrupt) status_ = why;
        ended_ = true;
    }
    void endCleanly() { ended_ = true; }
    bool ended() const { return ended_; }

private:
    bool restart() {
        if (!raw_.rewind()) return false;
        inStart_ = inEnd_ = 0;
        eof_ = false;
        decoded_ = position_ = 0;
        ended_ = false;
        status_ = StreamStatus::Ok;
        if (!resetDecoder()) fail(StreamStatus::Corrupt);
        return true;
    }

    void discard(std::int64_t count) {
        if (count > 0 && !discardBuffer_) discardBuffer_.reset(new unsigned char[discardBufferSize]);
        while (count > 0 && !ended_) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, discardBufferSize));
            const std::size_t got = decode(discardBuffer_.get(), piece);
            decoded_ += static_cast<std::int64_t>(got);
            count -= static_cast<std::int64_t>(got);
        }
    }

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

// gzip members one after another, as gzip -d reads them. zlib checks each member's CRC-32
// and length.
class GzipInputStream final : public DecodingInputStream {
public:
    GzipInputStream(std::FILE* file, ReadInterrupted endsRead)
        : DecodingInputStream(file, endsRead, Compression::Gzip) {
        live_ = inflateInit2(&z_, MAX_WBITS + 16) == Z_OK;
        if (!live_) fail(StreamStatus::Corrupt);
    }
    ~GzipInputStream() override {
        if (live_) inflateEnd(&z_);
    }

protected:
    std::size_t decode(unsigned char* out, std::size_t size) override {
        z_.next_out = out;
        z_.avail_out = clampToUnsigned(size);
        const unsigned int room = z_.avail_out;
        while (z_.avail_out > 0 && !ended()) {
            if (memberDone_) {
                if (!nextMemberFollows(gzipMagic)) break;
                if (inflateReset(&z_) != Z_OK) {
                    fail(StreamStatus::Corrupt);
                    break;
                }
                memberDone_ = false;
            }
            if (!inputOrEnd()) break;
            z_.next_in = inData();
            z_.avail_in = clampToUnsigned(inAvailable());
            const unsigned int offered = z_.avail_in;
            const unsigned int roomBefore = z_.avail_out;
            const int result = inflate(&z_, Z_NO_FLUSH);
            consume(offered - z_.avail_in);
            const bool moved = z_.avail_in != offered || z_.avail_out != roomBefore;
            // Z_BUF_ERROR is no progress: with input and room offered inflate always gets on,
            // so that is a stream it cannot read, and without input one cut short.
            if (result == Z_STREAM_END)
                memberDone_ = true;
            else if (result != Z_OK && result != Z_BUF_ERROR)
                fail(StreamStatus::Corrupt);
            else if (!moved)
                stuck();
        }
        return room - z_.avail_out;
    }
    bool resetDecoder() override {
        memberDone_ = false;
        return live_ && inflateReset(&z_) == Z_OK;
    }

private:
    z_stream z_{};
    bool live_ = false;
    bool memberDone_ = false;
};

// bzip2 streams one after another, as bzip2 -d reads them; libbz2 checks each block's CRC
// and the stream's combined CRC. A stream holds at most 900k blocks, so its state is small.
class Bzip2InputStream final : public DecodingInputStream {
public:
    Bzip2InputStream(std::FILE* file, ReadInterrupted endsRead)
        : DecodingInputStream(file, endsRead, Compression::Bzip2) {
        if (!start()) fail(StreamStatus::Corrupt);
    }
    ~Bzip2InputStream() override { stop(); }

protected:
    std::size_t decode(unsigned char* out, std::size_t size) override {
        const unsigned int room = clampToUnsigned(size);
        unsigned int done = 0;
        while (done < room && !ended()) {
            if (memberDone_) {
                if (!nextMemberFollows(bzip2Magic)) break;
                stop();
                if (!start()) {
                    fail(StreamStatus::Corrupt);
                    break;
                }
                memberDone_ = false;
            }
            if (!inputOrEnd()) break;
            // Set for every call: starting the next member clears the whole bz_stream.
            b_.next_out = reinterpret_cast<char*>(out + done);
            b_.avail_out = room - done;
            b_.next_in = reinterpret_cast<char*>(inData());
            b_.avail_in = clampToUnsigned(inAvailable());
            const unsigned int offered = b_.avail_in;
            const int result = BZ2_bzDecompress(&b_);
            consume(offered - b_.avail_in);
            const bool moved = b_.avail_in != offered || room - b_.avail_out != done;
            done = room - b_.avail_out;
            if (result == BZ_STREAM_END)
                memberDone_ = true;
            else if (result != BZ_OK)
                fail(StreamStatus::Corrupt);
            else if (!moved)
                stuck();
        }
        return done;
    }
    bool resetDecoder() override {
        stop();
        memberDone_ = false;
        return start();
    }

private:
    bool start() {
        b_ = bz_stream{};
        live_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
        return live_;
    }
    void stop() {
        if (live_) BZ2_bzDecompressEnd(&b_);
        live_ = false;
    }

    bz_stream b_{};
    bool live_ = false;
    bool memberDone_ = false;
};

// xz streams one after another, each followed by any stream padding (null bytes in fours),
// as xz -d reads them; liblzma checks every block's check and the index. The streams are
// parted here, not by liblzma, which lets a few bytes of garbage at the end pass. The memory
// limit covers the dictionary a block declares plus the decoder's own state, which stays
// under 1 MiB.
class XzInputStream final : public DecodingInputStream {
public:
    static constexpr std::uint64_t memoryLimit = maxDecoderWindow + (std::uint64_t{1} << 20);

    XzInputStream(std::FILE* file, ReadInterrupted endsRead) : DecodingInputStream(file, endsRead, Compression::Xz) {
        if (!start()) fail(StreamStatus::Corrupt);
    }
    ~XzInputStream() override { lzma_end(&s_); }

protected:
    std::size_t decode(unsigned char* out, std::size_t size) override {
        s_.next_out = out;
        s_.avail_out = size;
        while (s_.avail_out > 0 && !ended()) {
            if (memberDone_) {
                if (!skipPadding() || !nextMemberFollows(xzMagic)) break;
                // Starting anew clears the whole lzma_stream, the room offered included.
                std::uint8_t* const next = s_.next_out;
                const std::size_t room = s_.avail_out;
                lzma_end(&s_);
                const bool started = start();
                s_.next_out = next;
                s_.avail_out = room;
                if (!started) {
                    fail(StreamStatus::Corrupt);
                    break;
                }
                memberDone_ = false;
            }
            if (inAvailable() == 0) refill();
            if (ended()) break;
            // At the end of the file FINISH makes a stream that is cut short an error
            // (LZMA_BUF_ERROR) instead of a wait for more input.
            const lzma_action action = inputAtEnd() ? LZMA_FINISH : LZMA_RUN;
            s_.next_in = inData();
            s_.avail_in = inAvailable();
            const std::size_t offered = s_.avail_in;
            const lzma_ret result = lzma_code(&s_, action);
            consume(offered - s_.avail_in);
            if (result == LZMA_STREAM_END)
                memberDone_ = true;
            else if (result == LZMA_BUF_ERROR)
                fail(StreamStatus::CutShort);
            else if (result != LZMA_OK)
                fail(StreamStatus::Corrupt);
        }
        return size - s_.avail_out;
    }
    bool resetDecoder() override {
        lzma_end(&s_);
        memberDone_ = false;
        return start();
    }

private:
    bool start() {
        s_ = LZMA_STREAM_INIT;
        return lzma_stream_decoder(&s_, memoryLimit, 0) == LZMA_OK;
    }

    // Past the null bytes after a stream; false, the stream ended, when the file could not
    // be read or they are not a whole number of fours.
    bool skipPadding() {
        std::size_t zeros = 0;
        for (;;) {
            if (inAvailable() == 0) refill();
            if (ended()) return false;
            if (inAvailable() == 0) break;
            const unsigned char* bytes = inData();
            std::size_t n = 0;
            while (n < inAvailable() && bytes[n] == 0) ++n;
            consume(n);
            zeros += n;
            if (inAvailable() > 0) break;
        }
        if (zeros % 4 == 0) return true;
        fail(StreamStatus::Corrupt);
        return false;
    }

    lzma_stream s_ = LZMA_STREAM_INIT;
    bool memberDone_ = false;
};

// zstd frames one after another (skippable frames skipped), as zstd -d reads them; a frame
// that carries a content checksum has it checked. A frame declaring a window above
// maxDecoderWindow is refused before anything is allocated for it, and so is one in the
// format of the versions before 1.0.
class ZstdInputStream final : public DecodingInputStream {
public:
    static constexpr int windowLogLimit = 28;
    static_assert((std::uint64_t{1} << windowLogLimit) == maxDecoderWindow);

    ZstdInputStream(std::FILE* file, ReadInterrupted endsRead)
        : DecodingInputStream(file, endsRead, Compression::Zstd), d_(ZSTD_createDCtx()) {
        if (!d_ || ZSTD_isError(ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, windowLogLimit)))
            fail(StreamStatus::Corrupt);
    }
    ~ZstdInputStream() override { ZSTD_freeDCtx(d_); }

protected:
    std::size_t decode(unsigned char* out, std::size_t size) override {
        ZSTD_outBuffer output{out, size, 0};
        while (output.pos < output.size && !ended()) {
            if (inAvailable() == 0) refill();
            if (ended()) break;
            const bool atEnd = inputAtEnd();
            if (atEnd && frameDone_) {
                endCleanly();
                break;
            }
            if (frameStart_) {
                if (!startFrame()) {
                    fail(StreamStatus::Corrupt);
                    break;
                }
                frameStart_ = false;
            }
            ZSTD_inBuffer input{inData(), inAvailable(), 0};
            const std::size_t before = output.pos;
            const std::size_t result = ZSTD_decompressStream(d_, &output, &input);
            consume(input.pos);
            if (ZSTD_isError(result)) {
                fail(StreamStatus::Corrupt);
                break;
            }
            frameBytes_ += output.pos - before;
            // 0: a frame has ended and everything of it has been handed out.
            frameDone_ = result == 0;
            frameStart_ = frameDone_;
            if (frameDone_ && contentSize_ != unknownSize && frameBytes_ != contentSize_) {
                fail(StreamStatus::Corrupt);
                break;
            }
            if (output.pos == before && !frameDone_) {
                // At the end of the file a frame that cannot go on is cut short; with input
                // at hand a decoder that neither takes nor gives would never get on.
                if (atEnd)
                    fail(StreamStatus::CutShort);
                else if (input.pos == 0)
                    fail(StreamStatus::Corrupt);
            }
        }
        return output.pos;
    }
    bool resetDecoder() override {
        frameDone_ = false;
        frameStart_ = true;
        return d_ && !ZSTD_isError(ZSTD_DCtx_reset(d_, ZSTD_reset_session_only));
    }

private:
    static constexpr std::uint64_t unknownSize = UINT64_MAX;

    // Reads what the frame starting here states, before libzstd decodes it, so that the
    // verdict does not hang on the size of the reads: libzstd decodes a frame that states its
    // content size, arrives whole and fits the room offered straight into that room, and only
    // on that path checks the content size, and only on the other the window. So the window
    // (the one the descriptor states, or for a single-segment frame its content size) is
    // judged here, and the content size where the frame ends. libzstd also decodes the frames
    // of its versions before 1.0, whose decoders take no window limit and hand out bytes of a
    // frame they then find corrupt, as many as there is room for: those are refused, as is
    // anything that is not a frame. False for a refused frame; a header that is cut short is
    // left to the decoder to judge.
    bool startFrame() {
        contentSize_ = unknownSize;
        frameBytes_ = 0;
        constexpr std::size_t longestHeader = zstdMagic.size() + 2 + 4 + 8;
        while (inAvailable() < longestHeader && !fileEnded() && !ended()) refill();
        const unsigned char* frame = inData();
        const std::size_t have = inAvailable();
        if (have < zstdMagic.size()) return true;
        const bool skippable = (frame[0] & 0xF0) == 0x50 && frame[1] == 0x2A && frame[2] == 0x4D && frame[3] == 0x18;
        if (skippable) return true;
        if (!std::equal(zstdMagic.begin(), zstdMagic.end(), frame)) return false;
        if (have <= zstdMagic.size()) return true;
        const unsigned char descriptor = frame[4];
        const bool singleSegment = descriptor & 0x20;
        static constexpr std::size_t dictionaryIdBytes[] = {0, 1, 2, 4};
        const std::size_t sizeAt = zstdMagic.size() + (singleSegment ? 1 : 2) + dictionaryIdBytes[descriptor & 3];
        const unsigned sizeFlag = descriptor >> 6;
        const std::size_t sizeBytes = sizeFlag == 0 ? (singleSegment ? 1 : 0) : std::size_t{1} << sizeFlag;
        if (have < sizeAt + sizeBytes) return true;
        if (sizeBytes > 0) {
            std::uint64_t size = 0;
            for (std::size_t i = sizeBytes; i-- > 0;) size = size << 8 | frame[sizeAt + i];
            contentSize_ = sizeBytes == 2 ? size + 256 : size;
        }
        if (singleSegment) return contentSize_ <= maxDecoderWindow;
        const std::uint64_t base = std::uint64_t{1} << (10 + (frame[5] >> 3));
        return base + base / 8 * (frame[5] & 7) <= maxDecoderWindow;
    }

    ZSTD_DCtx* d_;
    bool frameDone_ = false;
    bool frameStart_ = true;
    std::uint64_t contentSize_ = unknownSize;  // as the frame being decoded states it
    std::uint64_t frameBytes_ = 0;             // handed out of it so far
};

template <class Stream>
std::unique_ptr<InputStream> decoding(std::FILE* file, ReadInterrupted endsRead, bool seekable,
                                      std::span<const unsigned char> head) {
    auto stream = std::make_unique<Stream>(file, endsRead);
    if (seekable) return stream;
    stream->keep(head);
    return std::make_unique<ForwardOnlyInputStream>(std::move(stream));
}

#endif  // TAREL_COMPRESSION

}  // namespace

Compression detectCompression(std::span<const unsigned char> firstBytes) {
    if (startsWith(firstBytes, gzipMagic)) return Compression::Gzip;
    if (startsWith(firstBytes, bzip2Magic)) return Compression::Bzip2;
    if (startsWith(firstBytes, xzMagic)) return Compression::Xz;
    if (startsWith(firstBytes, zstdMagic)) return Compression::Zstd;
    return Compression::None;
}

const char* compressionName(Compression compression) {
    switch (compression) {
        case Compression::Gzip: return "gzip";
        case Compression::Bzip2: return "bzip2";
        case Compression::Xz: return "xz";
        case Compression::Zstd: return "zstd";
        case Compression::None: break;
    }
    return "plain";
}

bool decodesCompressedInputs() {
#if defined(TAREL_COMPRESSION)
    return true;
#else
    return false;
#endif
}

std::unique_ptr<InputStream> adoptInputStream(std::FILE* file, ReadInterrupted endsRead) {
    if (!file) return nullptr;
    std::array<unsigned char, longestMagic> headBytes{};
    const std::size_t got = readOn(file, headBytes.data(), headBytes.size(), endsRead);
    const std::span<const unsigned char> head(headBytes.data(), got);
    // Back to the first byte, so that a plain file is read exactly as if just opened.
    const bool seekable = fseeko(file, 0, SEEK_SET) == 0;
    if (seekable) std::clearerr(file);
#if defined(TAREL_COMPRESSION)
    switch (detectCompression(head)) {
        case Compression::Gzip: return decoding<GzipInputStream>(file, endsRead, seekable, head);
        case Compression::Bzip2: return decoding<Bzip2InputStream>(file, endsRead, seekable, head);
        case Compression::Xz: return decoding<XzInputStream>(file, endsRead, seekable, head);
        case Compression::Zstd: return decoding<ZstdInputStream>(file, endsRead, seekable, head);
        case Compression::None: break;
    }
#endif
    auto plain = std::make_unique<PlainInputStream>(file, endsRead);
    if (seekable) return plain;
    plain->keep(head);
    return std::make_unique<ForwardOnlyInputStream>(std::move(plain));
}

std::unique_ptr<InputStream> openInputStream(const std::string& path, ReadInterrupted endsRead) {
    return adoptInputStream(std::fopen(path.c_str(), "rb"), endsRead);
}

}  // namespace raxis
