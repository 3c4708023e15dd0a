#include "raxis/input_stream.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

#include "raxis/decoding_stream.hpp"

namespace raxis {

std::unique_ptr<InputStream> adoptInputStream(std::FILE* file, ReadInterrupted endsRead, std::size_t plainBlock) {
    if (!file) return nullptr;
    // Every stream reads in blocks of its own, which stdio's buffer would only copy again;
    // unbuffered, the recognising read also takes no more of a pipe than it looks at.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::array<unsigned char, longestMagic> headBytes{};
    const std::size_t got = readOn(file, headBytes.data(), headBytes.size(), endsRead);
    const std::span<const unsigned char> head(headBytes.data(), got);
    // Back to the first byte, so that a plain file is read exactly as if just opened.
    const bool seekable = fseeko(file, 0, SEEK_SET) == 0;
    if (seekable) std::clearerr(file);
    const std::span<const unsigned char> kept = seekable ? std::span<const unsigned char>() : head;
    // A kind this build cannot decode is read as the plain bytes it holds.
    const CompressionFormat* format = formatOf(detectCompression(head));
    std::unique_ptr<InputStream> stream =
        format && format->built()
            ? format->decoder(file, kept, endsRead)
            : openPlainStream(file, kept, endsRead, plainBlock != 0 ? plainBlock : plainBlockSize);
    // A file that cannot seek is read forward only, whatever it holds (nothing included).
    if (seekable) return stream;
    return readForwardOnly(std::move(stream));
}

bool checkedWhole(InputStream& stream) { return stream.finish() == StreamStatus::Ok; }

std::unique_ptr<InputStream> openInputStream(const std::string& path, ReadInterrupted endsRead) {
    return adoptInputStream(std::fopen(path.c_str(), "rb"), endsRead);
}

std::FILE* openInputFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    struct stat status {};
    if (file && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

}  // namespace raxis
