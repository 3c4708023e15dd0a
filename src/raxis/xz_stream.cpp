#include "raxis/decoding_stream.hpp"

#if defined(TAREL_COMPRESSION)

#include <lzma.h>

namespace raxis {

namespace {

// xz streams one after another (and their padding), as xz -d reads them; liblzma checks
// every block's check and the index. The memory limit covers the dictionary a block
// declares plus the decoder's own state, which stays under 1 MiB.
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
                endCleanly();
            else if (result == LZMA_BUF_ERROR)
                fail(StreamStatus::CutShort);
            else if (result != LZMA_OK)
                fail(StreamStatus::Corrupt);
        }
        return size - s_.avail_out;
    }
    bool resetDecoder() override {
        lzma_end(&s_);
        return start();
    }

private:
    bool start() {
        s_ = LZMA_STREAM_INIT;
        return lzma_stream_decoder(&s_, memoryLimit, LZMA_CONCATENATED) == LZMA_OK;
    }

    lzma_stream s_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<InputStream> openXzStream(std::FILE* file, std::span<const unsigned char> kept) {
    return openDecoding<XzInputStream>(file, kept);
}

}  // namespace raxis

#endif  // TAREL_COMPRESSION
