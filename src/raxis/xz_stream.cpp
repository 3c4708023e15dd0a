#include "raxis/decoding_stream.hpp"

#if defined(TAREL_COMPRESSION)

#include <lzma.h>

namespace raxis {

namespace {

// xz streams one after another, each followed by any stream padding (null bytes in fours),
// as xz -d reads them; liblzma checks every block's check and the index. The streams are
// parted here, not by liblzma, which lets a few bytes of garbage at the end pass. The memory
// limit covers the dictionary a block declares plus the decoder's own state, which stays
// under 1 MiB.
class XzInputStream final : public DecodingInputStream {
public:
    static constexpr std::uint64_t memoryLimit = maxDecoderWindow + (std::uint64_t{1} << 20);

    explicit XzInputStream(std::FILE* file) : DecodingInputStream(file, Compression::Xz) {
        if (!start()) fail(StreamStatus::Corrupt);
    }
    ~XzInputStream() override { lzma_end(&s_); }

protected:
    std::size_t decode(unsigned char* out, std::size_t size) override {
        s_.next_out = out;
        s_.avail_out = size;
        while (s_.avail_out > 0 && !ended()) {
            if (memberDone_) {
                if (!skipPadding() || !nextMemberFollows(magicOf(Compression::Xz))) break;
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

}  // namespace

std::unique_ptr<InputStream> openXzStream(std::FILE* file, std::span<const unsigned char> kept,
                                          ReadInterrupted endsRead) {
    return openDecoding<XzInputStream>(file, kept, endsRead);
}

}  // namespace raxis

#endif  // TAREL_COMPRESSION
