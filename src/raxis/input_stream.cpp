#include "raxis/input_stream.hpp"

#include <array>

#include "raxis/decoding_stream.hpp"

namespace raxis {

std::unique_ptr<InputStream> adoptInputStream(std::FILE* file) {
    if (!file) return nullptr;
    std::array<unsigned char, longestMagic> headBytes{};
    const std::size_t got = std::fread(headBytes.data(), 1, headBytes.size(), file);
    const std::span<const unsigned char> head(headBytes.data(), got);
    // Back to the first byte, so that a plain file is read exactly as if just opened.
    const bool seekable = fseeko(file, 0, SEEK_SET) == 0;
    if (seekable) std::clearerr(file);
    const std::span<const unsigned char> kept = seekable ? std::span<const unsigned char>() : head;
    // A kind this build cannot decode is read as the plain bytes it holds.
    const CompressionFormat* format = formatOf(detectCompression(head));
    if (format && format->built()) return format->decoder(file, kept);
    return openPlainStream(file, kept);
}

std::unique_ptr<InputStream> openInputStream(const std::string& path) {
    return adoptInputStream(std::fopen(path.c_str(), "rb"));
}

}  // namespace raxis
