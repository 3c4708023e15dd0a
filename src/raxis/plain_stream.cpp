#include "raxis/decoding_stream.hpp"

namespace raxis {

namespace {

constexpr std::size_t firstReadSize = 16 * 1024;

// A plain file read in blocks of a given size (plainBlockSize, or less for a caller that
// keeps many files open), each one read() straight into a buffer of
// its own, with the positions of fread, ftello and fseeko: the position is where the
// buffer's next byte stands in the file. A read is over at the end of the data only, so a
// pipe gives what it holds as it comes.
class PlainInputStream final : public InputStream {
public:
    PlainInputStream(std::FILE* file, std::size_t block) : raw_(file), block_(block) {}
    void keep(std::span<const unsigned char> bytes) { raw_.keep(bytes); }
    void endReadsWhen(ReadInterrupted endsRead) { raw_.endReadsWhen(endsRead); }

    std::size_t read(void* destination, std::size_t size) override {
        auto* out = static_cast<unsigned char*>(destination);
        std::size_t done = take(out, size);
        while (done < size && !atEnd_) {
            // A piece of a quarter block or more goes straight where it is wanted: through
            // the buffer it would cost a copy more than the extra read() saves.
            if (size - done >= block_ / 4) {
                // The buffer, empty now, no longer stands just before the file's offset.
                next_ = end_ = 0;
                const std::size_t got = raw_.readSome(out + done, size - done);
                fileAt_ += static_cast<std::int64_t>(got);
                atEnd_ = got == 0;
                done += got;
            } else {
                fill();
                done += take(out + done, size - done);
            }
        }
        return done;
    }

    const unsigned char* view(std::size_t size) override {
        if (size > block_) return nullptr;
        while (end_ - next_ < size && !atEnd_) fill();
        if (end_ - next_ < size) return nullptr;
        const unsigned char* bytes = buffer_.get() + next_;
        next_ += size;
        return bytes;
    }

    std::int64_t position() const override { return fileAt_ - static_cast<std::int64_t>(end_ - next_); }

    bool skipTo(std::int64_t offset) override {
        const std::int64_t bufferStart = fileAt_ - static_cast<std::int64_t>(end_);
        if (offset >= bufferStart && offset <= fileAt_ && end_ > 0) {
            next_ = static_cast<std::size_t>(offset - bufferStart);
            return true;
        }
        if (!raw_.seek(offset)) return false;
        next_ = end_ = 0;
        fileAt_ = offset;
        atEnd_ = false;
        return true;
    }
    StreamStatus finish() override { return StreamStatus::Ok; }
    StreamStatus status() const override { return StreamStatus::Ok; }
    Compression compression() const override { return Compression::None; }

private:
    // Bytes from the buffer, as many as it holds up to size.
    std::size_t take(unsigned char* out, std::size_t size) {
        const std::size_t count = std::min(size, end_ - next_);
        if (count > 0) std::memcpy(out, buffer_.get() + next_, count);
        next_ += count;
        return count;
    }

    // Keeps the bytes not yet taken at the buffer's start and reads the file's next ones after
    // them. The first read is short: the header is all that a run needs from the buffer of
    // file 1, whose lines then go straight into the output, and every fresh page a small
    // run touches costs it more than a read() does.
    void fill() {
        const bool first = !buffer_;
        if (first) buffer_.reset(new unsigned char[block_]);
        const std::size_t left = end_ - next_;
        if (left > 0 && next_ > 0) std::memmove(buffer_.get(), buffer_.get() + next_, left);
        next_ = 0;
        end_ = left;
        const std::size_t room = first ? std::min(firstReadSize, block_) : block_ - left;
        const std::size_t got = raw_.readSome(buffer_.get() + left, room);
        end_ += got;
        fileAt_ += static_cast<std::int64_t>(got);
        atEnd_ = got == 0;
    }

    RawFile raw_;
    std::size_t block_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t next_ = 0;     // the next byte to hand out
    std::size_t end_ = 0;      // past the last byte read into the buffer
    std::int64_t fileAt_ = 0;  // the file's offset of buffer_[end_]
    bool atEnd_ = false;       // a read gave nothing: the data ended there (or failed)
};

}  // namespace

std::unique_ptr<InputStream> openPlainStream(std::FILE* file, std::span<const unsigned char> kept,
                                             ReadInterrupted endsRead, std::size_t block) {
    auto stream = std::make_unique<PlainInputStream>(file, block);
    stream->endReadsWhen(endsRead);
    if (!kept.empty()) stream->keep(kept);
    return stream;
}

}  // namespace raxis
