#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "raxis/decoding_stream.hpp"
#include "raxis/ip_header.hpp"

namespace raxis {

namespace {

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

}  // namespace

std::unique_ptr<InputStream> readForwardOnly(std::unique_ptr<InputStream> inner) {
    return std::make_unique<ForwardOnlyInputStream>(std::move(inner));
}

}  // namespace raxis
