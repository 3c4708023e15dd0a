// raxis-info: what an R-AXIS file holds, as tarel reads it.
//
//   raxis-info [--png PREVIEW] IMAGE
//
// Prints the named header fields, the byte orders and block-2 layout, the codec class
// of rato, and statistics of the decoded intensities; --png writes a preview with a
// logarithmic intensity scale. A file tarel could not read gets a one-line message on
// standard error and exit status 1.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef RAXIS_INFO_PNG
#include <png.h>
#endif

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"

namespace {

std::string inputName;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "raxis-info: %s%s%s\n", inputName.c_str(), inputName.empty() ? "" : ": ", message.c_str());
    std::exit(1);
}

// Closes on every path out, the failing ones included.
struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

std::string memoText(const raxis::IpHeader& h) {
    std::string text;
    for (char c : h.memo) {
        if (c == '\0') break;
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            text += escaped;
        }
    }
    return text;
}

std::string ratoClass(const raxis::PixelCodec& codec) {
    char text[128];
    switch (codec.ratoClass) {
    case raxis::RatoClass::RatioOne:
        return "ratio one (marked values read as 0), largest value 32767";
    case raxis::RatoClass::PowerOfTwo:
        std::snprintf(text, sizeof text, "power of two (shift %u), largest value %" PRId32, unsigned{codec.shift},
                      codec.largestValue);
        return text;
    case raxis::RatoClass::General:
        break;
    }
    std::snprintf(text, sizeof text, "general (marked values times rato, rounded), largest value %" PRId32,
                  codec.largestValue);
    return text;
}

// Block maxima of the decoded image, at most `limit` pixels along either side, so that
// a spot survives the reduction of a large frame.
struct Preview {
    std::int32_t factor = 1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> value;

    Preview(std::int32_t imageWidth, std::int32_t imageHeight, std::int32_t limit) {
        factor = (std::max(imageWidth, imageHeight) + limit - 1) / limit;
        width = (imageWidth + factor - 1) / factor;
        height = (imageHeight + factor - 1) / factor;
        value.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    void add(std::int32_t x, std::int32_t z, std::int32_t intensity) {
        std::int32_t& cell = value[static_cast<std::size_t>(z / factor) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x / factor)];
        cell = std::max(cell, intensity);
    }
};

#ifdef RAXIS_INFO_PNG
void writePng(const std::string& path, const Preview& preview, std::int32_t maximum) {
    std::vector<png_byte> grey(preview.value.size());
    const double top = std::log1p(static_cast<double>(std::max(maximum, 1)));
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const double level = std::log1p(static_cast<double>(preview.value[i])) / top;
        grey[i] = static_cast<png_byte>(std::clamp(std::lround(255.0 * level), 0L, 255L));
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(preview.width);
    image.height = static_cast<png_uint_32>(preview.height);
    image.format = PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&image, path.c_str(), 0, grey.data(), 0, nullptr))
        fail("cannot write preview " + path + ": " + image.message);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> pngName;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--png") {
            if (i + 1 >= argc) fail("--png needs a file name");
            pngName = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            std::puts("Usage: raxis-info [--png PREVIEW] IMAGE");
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fail("unknown option " + std::string(arg) + " (usage: raxis-info [--png PREVIEW] IMAGE)");
        } else {
            names.emplace_back(arg);
        }
    }
    if (names.size() != 1) fail("usage: raxis-info [--png PREVIEW] IMAGE");
#ifndef RAXIS_INFO_PNG
    if (pngName) fail("--png is not available: this raxis-info was built without libpng");
#endif
    inputName = names[0];

    File in{std::fopen(inputName.c_str(), "rb")};
    if (!in.f) fail(std::string("cannot open: ") + std::strerror(errno));

    const bool hostLittle = raxis::probeHostByteOrder() == raxis::HostByteOrder::LittleEndian;
    raxis::HeaderRecord rec;
    int blocksRead = 0;
    auto readBlock = [&](void* destination) {
        if (std::fread(destination, raxis::blockSize, 1, in.f) != 1) return false;
        ++blocksRead;
        return true;
    };
    if (!raxis::readHeaderRecord(readBlock, rec, hostLittle))
        fail(blocksRead == 0 ? "too short for a header (block 1)" : "too short for a header (block 2)");
    const bool headerLittle = rec.oldLayout;
    const bool pixelLittle = hostLittle != rec.pixelSwap;

    // The pixels are read with the geometry tarel would use; the fields print as stored.
    const raxis::IpHeader& stored = rec.header;
    raxis::IpHeader used = stored;
    if (!raxis::normaliseHeader(used))
        fail("image size out of bounds (xPixels " + std::to_string(used.xPixels) + ", zPixels " +
             std::to_string(used.zPixels) + ", at most 10000 each)");
    const std::optional<raxis::PixelCodec> codec = raxis::choosePixelCodec(stored.rato, rec.pixelSwap);
    if (!codec) fail("rato " + std::to_string(stored.rato) + " is outside 1 to 32768");

    const std::int32_t width = used.xPixels;
    const std::int32_t height = used.zPixels;
    const std::int64_t recordLength = stored.recordLength;
    std::optional<Preview> preview;
    if (pngName) preview.emplace(width, height, 2048);

    std::vector<std::uint16_t> line(static_cast<std::size_t>(width));
    std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
    std::int32_t maximum = 0;
    std::int64_t sum = 0;
    std::int64_t marked = 0;
    std::int64_t saturated = 0;
    for (std::int32_t z = 0; z < height; ++z) {
        if (fseeko(in.f, static_cast<off_t>(raxis::lineOffset(z, recordLength)), SEEK_SET) != 0 ||
            std::fread(line.data(), 2, line.size(), in.f) != line.size())
            fail("too short: line " + std::to_string(z) + " of " + std::to_string(height) + " is missing");
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint16_t s = line[static_cast<std::size_t>(x)];
            const std::uint16_t v = raxis::toHostOrder(s, rec.pixelSwap);
            const std::int32_t intensity = codec->decode(s, *codec);
            minimum = std::min(minimum, intensity);
            maximum = std::max(maximum, intensity);
            sum += intensity;
            marked += (v & raxis::overflowMark) != 0;
            saturated += v == raxis::saturatedValue;
            if (preview) preview->add(x, z, intensity);
        }
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
#ifdef RAXIS_INFO_PNG
    // Before anything is printed, so that a failure leaves only its one line.
    if (preview) writePng(*pngName, *preview, maximum);
#endif

    std::printf("file: %s\n", inputName.c_str());
    std::printf("header byte order: %s\n", headerLittle ? "little-endian" : "big-endian");
    std::printf("block 2 layout: %s\n", rec.oldLayout ? "old MS-DOS (ExtBlockDos)" : "standard (ExtBlockStd)");
    std::printf("pixel byte order: %s\n", pixelLittle ? "little-endian" : "big-endian");
    std::printf("xPixels: %" PRId32 "\n", stored.xPixels);
    std::printf("zPixels: %" PRId32 "\n", stored.zPixels);
    std::printf("recordLength: %" PRId32 "\n", stored.recordLength);
    std::printf("recordCount: %" PRId32 "\n", stored.recordCount);
    if (width != stored.xPixels || height != stored.zPixels)
        std::printf("image read as: %" PRId32 " x %" PRId32 " (sizes repaired from recordLength and recordCount)\n",
                    width, height);
    std::printf("xPixelSize: %.7g\n", static_cast<double>(stored.xPixelSize));
    std::printf("zPixelSize: %.7g\n", static_cast<double>(stored.zPixelSize));
    std::printf("xCentre: %.7g\n", static_cast<double>(stored.xCentre));
    std::printf("zCentre: %.7g\n", static_cast<double>(stored.zCentre));
    std::printf("rato: %.9g\n", static_cast<double>(stored.rato));
    std::printf("rato class: %s\n", ratoClass(*codec).c_str());
    std::printf("cameraTypeCode: %" PRId32 "\n", stored.cameraTypeCode);
    std::printf("memo: %s\n", memoText(stored).c_str());
    std::printf("minimum: %" PRId32 "\n", minimum);
    std::printf("maximum: %" PRId32 "\n", maximum);
    std::printf("mean: %.3f\n", static_cast<double>(sum) / pixels);
    std::printf("marked: %" PRId64 "\n", marked);
    std::printf("saturated: %" PRId64 "\n", saturated);

#ifdef RAXIS_INFO_PNG
    if (preview)
        std::printf("preview: %s (%" PRId32 " x %" PRId32 ", 1 pixel per %" PRId32 " x %" PRId32
                    ", log scale 0 to %" PRId32 ")\n",
                    pngName->c_str(), preview->width, preview->height, preview->factor, preview->factor, maximum);
#endif
    if (std::fflush(stdout) != 0) return 1;
    return 0;
}
