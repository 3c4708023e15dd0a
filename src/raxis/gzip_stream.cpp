#include "raxis/decoding_stream.hpp"

#if defined(TAREL_COMPRESSION)

#include <zlib.h>

namespace raxis {

namespace {

// gzip members one after another, as gzip -d reads them. zlib checks each member's CRC-32
// and length.
class GzipInputStream final : public DecodingInputStream {
public:
    explicit GzipInputStream(std::FILE* file) : DecodingInputStream(file, Compression::Gzip) {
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
                if (!nextMemberFollows(magicOf(Compression::Gzip))) break;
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

}  // namespace

std::unique_ptr<InputStream> openGzipStream(std::FILE* file, std::span<const unsigned char> kept,
                                            ReadInterrupted endsRead) {
    return openDecoding<GzipInputStream>(file, kept, endsRead);
}

}  // namespace raxis

#endif  // TAREL_COMPRESSION
