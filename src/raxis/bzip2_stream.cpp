#include "raxis/decoding_stream.hpp"

#if defined(TAREL_COMPRESSION)

#include <bzlib.h>

namespace raxis {

namespace {

// bzip2 streams one after another, as bzip2 -d reads them; libbz2 checks each block's CRC
// and the stream's combined CRC. A stream holds at most 900k blocks, so its state is small.
class Bzip2InputStream final : public DecodingInputStream {
public:
    explicit Bzip2InputStream(std::FILE* file) : DecodingInputStream(file, Compression::Bzip2) {
        if (!start()) fail(StreamStatus::Corrupt);
    }
    ~Bzip2InputStream() override { stop(); }

protected:
    std::size_t decode(unsigned char* out, std::size_t size) override {
        const unsigned int room = clampToUnsigned(size);
        unsigned int done = 0;
        while (done < room && !ended()) {
            if (memberDone_) {
                if (!nextMemberFollows(magicOf(Compression::Bzip2))) break;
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

}  // namespace

std::unique_ptr<InputStream> openBzip2Stream(std::FILE* file, std::span<const unsigned char> kept,
                                             ReadInterrupted endsRead) {
    return openDecoding<Bzip2InputStream>(file, kept, endsRead);
}

}  // namespace raxis

#endif  // TAREL_COMPRESSION
