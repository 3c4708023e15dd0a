#include "raxis/decoding_stream.hpp"

#include <sys/types.h>

namespace raxis {

namespace {

// Exactly the C stream: fread, ftello and fseeko.
class PlainInputStream final : public InputStream {
public:
    explicit PlainInputStream(std::FILE* file) : raw_(file) {}
    void keep(std::span<const unsigned char> bytes) { raw_.keep(bytes); }
    void endReadsWhen(ReadInterrupted endsRead) { raw_.endReadsWhen(endsRead); }

    std::size_t read(void* destination, std::size_t size) override {
        return raw_.read(static_cast<unsigned char*>(destination), size);
    }
    // Under a forward-only stream where the file cannot seek; there ftello gives -1.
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

}  // namespace

std::unique_ptr<InputStream> openPlainStream(std::FILE* file, std::span<const unsigned char> kept,
                                             ReadInterrupted endsRead) {
    return openDecoding<PlainInputStream>(file, kept, endsRead);
}

}  // namespace raxis
