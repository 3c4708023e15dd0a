#include "raxis/decoding_stream.hpp"

#if defined(TAREL_COMPRESSION)

#include <zstd.h>

#include <cstdint>

namespace raxis {

namespace {

// zstd frames one after another (skippable frames skipped), as zstd -d reads them; a frame
// that carries a content checksum has it checked. A frame declaring a window above
// maxDecoderWindow is refused before anything is allocated for it, and so is one in the
// format of the versions before 1.0.
class ZstdInputStream final : public DecodingInputStream {
public:
    static constexpr int windowLogLimit = 28;
    static_assert((std::uint64_t{1} << windowLogLimit) == maxDecoderWindow);

    explicit ZstdInputStream(std::FILE* file) : DecodingInputStream(file, Compression::Zstd), d_(ZSTD_createDCtx()) {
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
        const std::span<const unsigned char> zstdMagic = magicOf(Compression::Zstd);
        contentSize_ = unknownSize;
        frameBytes_ = 0;
        const std::size_t longestHeader = zstdMagic.size() + 2 + 4 + 8;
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

}  // namespace

std::unique_ptr<InputStream> openZstdStream(std::FILE* file, std::span<const unsigned char> kept,
                                            ReadInterrupted endsRead) {
    return openDecoding<ZstdInputStream>(file, kept, endsRead);
}

}  // namespace raxis

#endif  // TAREL_COMPRESSION
