// raxis-info: what an R-AXIS file holds, as tarel reads it.
//
//   raxis-info [--json] IMAGE...
//   raxis-info [--json] --png PREVIEW IMAGE
//
// Prints, for each image, the header fields crystallographers look for, by name and with
// their units, as stored; the byte orders and block-2 layout; the image size tarel would
// read; the codec class of rato; and statistics of the decoded intensities. --json gives
// the same as one JSON object per image, one per line; --png writes a preview of one
// image with a logarithmic intensity scale, always to a new file. An image tarel could not read gets a one-line
// message on standard error, nothing is printed on standard output, and the status is 1.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#ifdef RAXIS_INFO_PNG
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#endif

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "raxis/input_stream.hpp"
#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"
#include "raxis_info_fields.hpp"

namespace {

// The shortest text that reads back as the same float.
std::string floatText(float v) {
    // 32 bytes hold the shortest form of any float or double, so the "?" below is only a fallback.
    // to_chars ignores the locale and writes no terminating NUL, which is why the string is built
    // from the range up to end. NaN and infinity come out as words, so JSON callers must filter
    // them first.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

std::string doubleText(double v) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// Printable ASCII as it is; a backslash and every other byte escaped.
std::string shownText(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        // Where plain char is signed, the byte E9 would be negative, miss the range test's meaning
        // and print as FFFFFFE9. As unsigned char it is 233 and prints as \xE9.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (u >= 32 && u < 127) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            shown += escaped;
        }
    }
    return shown;
}

// A JSON string of the bytes, each byte the character of that code (Latin-1), so that
// no byte is lost and the output is ASCII whatever the header holds.
std::string jsonString(std::string_view bytes) {
    std::string json = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (u >= 32 && u < 127) {
            json += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{u});
            json += escaped;
        }
    }
    return json + "\"";
}

// JSON has no NaN or infinity.
std::string jsonNumber(float v) { return std::isfinite(v) ? floatText(v) : "null"; }

// Thrown by examine and writePng and caught in main, which puts the program and image names in
// front. The message therefore needs neither of them, nor a newline.
struct Refusal {
    std::string message;
};

// Closes on every path out, the failing ones included.
// Block maxima of the decoded image, at most `limit` pixels along either side, so that
// a spot survives the reduction of a large frame.
struct Preview {
    std::int32_t factor = 1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> value;

    // All three divisions round up, so a partial block at the right or bottom edge still gets its
    // pixel. An image of 5000 x 3000 with limit 2048 has factor 7047 / 2048 = 3 and a preview of
    // 1667 x 1000. The longer side must be at least 1, or factor would be 0 and divide the next
    // lines.
    Preview(std::int32_t imageWidth, std::int32_t imageHeight, std::int32_t limit) {
        factor = (std::max(imageWidth, imageHeight) + limit - 1) / limit;
        width = (imageWidth + factor - 1) / factor;
        height = (imageHeight + factor - 1) / factor;
        value.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    // Expects 0 <= x < imageWidth and 0 <= z < imageHeight; there is no check. In the 5000 x 3000
    // example the last pixel (4999, 2999) falls in cell 999 * 1667 + 1666 = 1666999, the last of
    // 1667000. Cells start at 0, so no value in the preview is ever negative.
    void add(std::int32_t x, std::int32_t z, std::int32_t intensity) {
        std::int32_t& cell = value[static_cast<std::size_t>(z / factor) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x / factor)];
        cell = std::max(cell, intensity);
    }
};

struct Statistics {
    // Starts at the largest value so that the first pixel replaces it; the figure means something
    // only once a pixel has been seen.
    std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
    std::int32_t maximum = 0;
    double mean = 0.0;
    // marked and saturated count raw 16-bit values, before decoding, while minimum, maximum and
    // mean describe decoded intensities.
    std::int64_t marked = 0;
    std::int64_t saturated = 0;
};

struct Report {
    std::string name;
    raxis::Compression compression = raxis::Compression::None;
    // Not touched by the size repair in examine, so textReport can compare it with width and
    // height below to tell whether the size was repaired.
    raxis::HeaderRecord record;  // numbers in host order, as stored otherwise
    bool headerLittle = false;
    bool pixelLittle = false;
    std::int32_t width = 0;  // as tarel reads the image
    std::int32_t height = 0;
    raxis::PixelCodec codec;
    Statistics statistics;
};

// `preview`, when given, receives the image's preview.
Report examine(const std::string& name, std::optional<Preview>* preview) {
    // Cleared so that the message below cannot show an error left over from an earlier image.
    errno = 0;
    std::FILE* file = raxis::openInputFile(name);
    if (!file) throw Refusal{std::string("cannot open: ") + std::strerror(errno)};
    const std::unique_ptr<raxis::InputStream> in = raxis::adoptInputStream(file);
    // Asked after each failed read, before the input is called short: a damaged compressed stream
    // also delivers too few bytes, and the damage is the better reason to give.
    const auto corrupt = [&in] { return in->status() == raxis::StreamStatus::Corrupt; };
    const std::string kind = raxis::compressionName(in->compression());
    const Refusal corruption{kind + " data or checksum is corrupt (or declares a window over 256 MiB)"};
    // Decodes the rest, as tarel does before it trusts an input: none but a whole and sound
    // stream passes, one that is not is refused for that before anything else.
    const auto requireWhole = [&] {
        if (raxis::checkedWhole(*in)) return;
        if (corrupt()) throw corruption;
        throw Refusal{kind + " stream is cut short: it ends before its integrity check"};
    };

    Report report;
    report.name = name;
    report.compression = in->compression();
    const bool hostLittle = raxis::probeHostByteOrder() == raxis::HostByteOrder::LittleEndian;
    raxis::HeaderRecord& rec = report.record;
    int blocksRead = 0;
    // Reads one block for readHeaderRecord and counts the whole ones. If the header then fails, a
    // count of 0 means that block 1 was missing, and any other count that block 2 was.
    auto readBlock = [&](void* destination) {
        if (in->read(destination, raxis::blockSize) != raxis::blockSize) return false;
        ++blocksRead;
        return true;
    };
    if (!raxis::readHeaderRecord(readBlock, rec, hostLittle)) {
        if (corrupt()) throw corruption;
        throw Refusal{blocksRead == 0 ? "too short for a header (block 1)" : "too short for a header (block 2)"};
    }
    report.headerLittle = rec.oldLayout;
    // The pixels are little-endian when the host is and no swap is needed, or when the host is
    // big-endian and a swap is needed. A little-endian host with pixelSwap set gives true != true,
    // so big-endian.
    report.pixelLittle = hostLittle != rec.pixelSwap;

    // The pixels are read with the geometry tarel would use; the fields print as stored.
    const raxis::IpHeader& stored = rec.header;
    // A copy, because normaliseHeader may change the sizes, while the report must print the header
    // as stored. From here on, geometry comes from used, and rato and recordLength from stored.
    raxis::IpHeader used = stored;
    if (!raxis::normaliseHeader(used)) {
        requireWhole();
        throw Refusal{"image size out of bounds (xPixels " + std::to_string(used.xPixels) + ", zPixels " +
                      std::to_string(used.zPixels) + ", at most " + std::to_string(raxis::maxImagePixels) + " each)"};
    }
    // The codec is chosen with pixelSwap, so decode below takes values in file order and does the
    // swap as part of its work.
    const std::optional<raxis::PixelCodec> codec = raxis::choosePixelCodec(stored.rato, rec.pixelSwap);
    if (!codec) {
        requireWhole();
        throw Refusal{"rato " + std::to_string(stored.rato) + " is outside " + doubleText(raxis::lowestRato) + " to " +
                      doubleText(raxis::highestRato)};
    }
    report.codec = *codec;

    const std::int32_t width = report.width = used.xPixels;
    const std::int32_t height = report.height = used.zPixels;
    const std::int64_t recordLength = stored.recordLength;
    // Made only now, when the size has been accepted. A refusal further on leaves it set, but then
    // main skips writePng and prints no report.
    if (preview) preview->emplace(width, height, 2048);

    // One line is reused for the whole image, so memory does not grow with the height; only the
    // preview keeps pixels.
    std::vector<std::uint16_t> line(static_cast<std::size_t>(width));
    Statistics& s = report.statistics;
    // 64 bits are needed: an image of 1000 x 1000 pixels with a mean of 3000 already sums to
    // 3000000000, beyond the range of int32_t.
    std::int64_t sum = 0;
    for (std::int32_t z = 0; z < height; ++z) {
        // Each line is sought by its own offset, since a record may be longer than its 2 * width
        // bytes of pixels. Offsets only grow, so the input is read forwards throughout.
        if (!in->skipTo(raxis::lineOffset(z, recordLength)) ||
            in->read(line.data(), 2 * line.size()) != 2 * line.size()) {
            if (corrupt()) throw corruption;
            throw Refusal{"too short: line " + std::to_string(z) + " of " + std::to_string(height) + " is missing"};
        }
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint16_t stored16 = line[static_cast<std::size_t>(x)];
            // Swapped here only for the two tests on the raw value below. decode must get
            // stored16, not v, or the bytes of a swapped image would be exchanged twice.
            const std::uint16_t v = raxis::toHostOrder(stored16, rec.pixelSwap);
            const std::int32_t intensity = codec->decode(stored16, *codec);
            s.minimum = std::min(s.minimum, intensity);
            s.maximum = std::max(s.maximum, intensity);
            sum += intensity;
            s.marked += (v & raxis::overflowMark) != 0;
            s.saturated += v == raxis::saturatedValue;
            if (preview) (*preview)->add(x, z, intensity);
        }
    }
    // tarel reads whole records: a file that ends inside the last one's padding is short.
    const std::int64_t end = raxis::lineOffset(height, recordLength);
    unsigned char lastByte = 0;
    // The loop reads pixels only, so it would not notice a last record cut in its padding. With
    // 1000 pixels and a recordLength of 2048, the last 48 bytes would go unread; reading the byte
    // at end - 1 proves that they are there. Without padding the last line read has already
    // reached the end.
    if (recordLength > 2 * static_cast<std::int64_t>(width) && (!in->skipTo(end - 1) || in->read(&lastByte, 1) != 1)) {
        if (corrupt()) throw corruption;
        throw Refusal{"too short: line " + std::to_string(height - 1) + " of " + std::to_string(height) +
                      " is cut inside its record's padding"};
    }
    // A checksum can be judged only at the end of the stream, so the statistics gathered above are
    // returned only after this passes.
    requireWhole();
    // Both sizes are converted before multiplying, so the product is not formed in 32 bits.
    s.mean = static_cast<double>(sum) / (static_cast<double>(width) * static_cast<double>(height));
    return report;
}

// The text is added after the number in textReport; for any other code the number stands alone.
const char* cameraKind(std::int32_t code) {
    if (code == 0) return " (flat)";
    if (code == 1) return " (cylindrical)";
    return "";
}

std::string ratoClassText(const raxis::PixelCodec& codec) {
    char text[128];
    switch (codec.ratoClass) {
        case raxis::RatoClass::RatioOne: return "ratio one (marked values read as 0), largest value 32767";
        case raxis::RatoClass::PowerOfTwo:
            std::snprintf(text, sizeof text, "power of two (shift %u), largest value %" PRId32, unsigned{codec.shift},
                          codec.largestValue);
            return text;
        case raxis::RatoClass::General: break;
    }
    // General is handled after the switch, so every path returns a string even for a value outside
    // the enumeration.
    std::snprintf(text, sizeof text, "general (marked values times rato, rounded), largest value %" PRId32,
                  codec.largestValue);
    return text;
}

std::string ratoClassJson(const raxis::PixelCodec& codec) {
    // Ends with the closing brace of the object, so each return below opens the object and leaves
    // the closing to this tail.
    const std::string largest = ",\"largest_value\":" + std::to_string(codec.largestValue) + "}";
    switch (codec.ratoClass) {
        case raxis::RatoClass::RatioOne: return "{\"name\":\"ratio one\"" + largest;
        case raxis::RatoClass::PowerOfTwo:
            return "{\"name\":\"power of two\",\"shift\":" + std::to_string(codec.shift) + largest;
        case raxis::RatoClass::General: break;
    }
    return "{\"name\":\"general\"" + largest;
}

const char* orderName(bool little) { return little ? "little-endian" : "big-endian"; }

std::string textReport(const Report& r) {
    std::string out = "file: " + r.name + "\n";
    out += std::string("compression: ") + raxis::compressionName(r.compression) + "\n";
    out += std::string("header byte order: ") + orderName(r.headerLittle) + "\n";
    out += std::string("block 2 layout: ") +
           (r.record.oldLayout ? "old MS-DOS (ExtBlockDos)" : "standard (ExtBlockStd)") + "\n";
    out += std::string("pixel byte order: ") + orderName(r.pixelLittle) + "\n";
    const raxis::IpHeader& h = r.record.header;
    for (const raxis::HeaderField& f : raxis::ipHeaderFields) {
        // textReport and jsonReport apply the same filter to the same table, so both show the same
        // fields in the same order.
        if (!f.listed()) continue;
        const raxis_info::FieldLabel& shown = raxis_info::labelOf(f);
        out += shown.label;
        if (!shown.unit.empty()) out += " (" + std::string(shown.unit) + ")";
        out += ": ";
        const raxis::FieldValue v = raxis::valueOf(h, f);
        // The variant holds one type at a time, so at most one of these three tests adds text.
        if (const auto* text = std::get_if<std::string_view>(&v)) out += shownText(*text);
        if (const auto* number = std::get_if<std::int32_t>(&v)) out += std::to_string(*number);
        if (const auto* number = std::get_if<float>(&v)) out += floatText(*number);
        // The field is recognised by its offset in IpHeader, not by its label, so rewording the
        // label does not lose the camera kind.
        if (f.offset == offsetof(raxis::IpHeader, cameraTypeCode)) out += cameraKind(h.cameraTypeCode);
        out += "\n";
    }
    if (r.width != h.xPixels || r.height != h.zPixels)
        out += "image read as: " + std::to_string(r.width) + " x " + std::to_string(r.height) +
               " (sizes repaired from recordLength and recordCount)\n";
    out += "rato class: " + ratoClassText(r.codec) + "\n";
    const Statistics& s = r.statistics;
    char mean[64];
    // Three decimals are for reading, so 12.34567 shows as 12.346; jsonReport gives the mean in
    // full.
    std::snprintf(mean, sizeof mean, "%.3f", s.mean);
    out += "minimum: " + std::to_string(s.minimum) + "\n";
    out += "maximum: " + std::to_string(s.maximum) + "\n";
    out += std::string("mean: ") + mean + "\n";
    out += "marked: " + std::to_string(s.marked) + "\n";
    out += "saturated: " + std::to_string(s.saturated) + "\n";
    return out;
}

// Returns the object without its last closing brace, so that main can still add the preview
// member. The caller must append the brace.
std::string jsonReport(const Report& r) {
    std::string out = "{\"file\":" + jsonString(r.name);
    out += std::string(",\"compression\":\"") + raxis::compressionName(r.compression) + "\"";
    out += std::string(",\"header_byte_order\":\"") + orderName(r.headerLittle) + "\"";
    out += std::string(",\"block2_layout\":\"") + (r.record.oldLayout ? "old MS-DOS" : "standard") + "\"";
    out += std::string(",\"pixel_byte_order\":\"") + orderName(r.pixelLittle) + "\"";
    out += ",\"header\":{";
    const raxis::IpHeader& h = r.record.header;
    // Empty before the first field and a comma after it. It changes only when a field is written,
    // so skipped fields leave no stray comma.
    const char* separator = "";
    for (const raxis::HeaderField& f : raxis::ipHeaderFields) {
        if (!f.listed()) continue;
        out += separator;
        out += '"';
        // Written without escaping, so the keys in the table must hold no quote, backslash or
        // control character.
        out += f.key;
        out += "\":";
        separator = ",";
        const raxis::FieldValue v = raxis::valueOf(h, f);
        if (const auto* text = std::get_if<std::string_view>(&v)) out += jsonString(*text);
        if (const auto* number = std::get_if<std::int32_t>(&v)) out += std::to_string(*number);
        if (const auto* number = std::get_if<float>(&v)) out += jsonNumber(*number);
    }
    out += "},\"image\":{\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + "}";
    out += ",\"rato_class\":" + ratoClassJson(r.codec);
    const Statistics& s = r.statistics;
    // The mean skips the finite check of jsonNumber: it is an integer sum divided by a pixel count
    // above zero.
    out += ",\"statistics\":{\"minimum\":" + std::to_string(s.minimum) + ",\"maximum\":" + std::to_string(s.maximum) +
           ",\"mean\":" + doubleText(s.mean) + ",\"marked\":" + std::to_string(s.marked) +
           ",\"saturated\":" + std::to_string(s.saturated) + "}";
    return out;
}

#ifdef RAXIS_INFO_PNG
// Defined in both builds, so main and printHelp can test it with a plain if instead of the
// preprocessor.
constexpr bool canPreview = true;

void writePng(const std::string& path, const Preview& preview, std::int32_t maximum) {
    std::vector<png_byte> grey(preview.value.size());
    // The logarithm of the brightest value, which becomes white. An image that is all zeros would
    // give log1p(0) = 0 and a division by zero, hence the floor of 1.
    const double top = std::log1p(static_cast<double>(std::max(maximum, 1)));
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // With a maximum of 1000, an intensity of 100 gives 4.615 / 6.909 = 0.668 and grey 170,
        // where a linear scale would give about 26. Weak spots stay visible beside strong ones.
        const double level = std::log1p(static_cast<double>(preview.value[i])) / top;
        grey[i] = static_cast<png_byte>(std::clamp(std::lround(255.0 * level), 0L, 255L));
    }
    const auto refused = [&path](const std::string& why) {
        return Refusal{"cannot write preview " + path + ": " + why};
    };
    // A new file, as every writer of tarel's makes one: an existing name, a link included
    // (one to nothing too), is never opened, so no frame can be turned into a picture.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        const int error = errno;
        throw refused(std::strerror(error) +
                      std::string(error == EEXIST ? " (an existing file is never overwritten)" : ""));
    }
    // On success the stream owns the descriptor and fclose closes both. Only the failing branch
    // below may close fd itself.
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw refused(std::strerror(error));
    }
    png_image image;
    // libpng's simplified interface requires a structure that is zeroed and has its version set
    // before the call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(preview.width);
    image.height = static_cast<png_uint_32>(preview.height);
    image.format = PNG_FORMAT_GRAY;
    std::string failure;
    errno = 0;
    // The row stride of 0 tells libpng to take it from the width, which fits because grey is
    // packed without gaps between rows.
    if (!png_image_write_to_stdio(&image, file, 0, grey.data(), 0, nullptr))
        failure = image.message + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    // Data may still sit in the buffer after libpng reports success, so a full disk can show up
    // only here or in fclose.
    if (failure.empty() && (std::fflush(file) != 0 || std::ferror(file))) failure = std::strerror(errno ? errno : EIO);
    // fclose comes first in the condition so that it runs even after an earlier failure; the first
    // failure's message is the one kept.
    if (std::fclose(file) != 0 && failure.empty()) failure = std::strerror(errno);
    // What could not be written whole is no preview.
    if (!failure.empty()) {
        ::unlink(path.c_str());
        throw refused(failure);
    }
}
#else
constexpr bool canPreview = false;
#endif

constexpr const char* usageLine = "raxis-info [--json] IMAGE... | raxis-info [--json] --png PREVIEW IMAGE";

void printHelp() {
    std::printf("raxis-info %s: what an R-AXIS image holds, as tarel reads it\n\n", TAREL_PROJECT_VERSION);
    std::fputs(
        "Usage: raxis-info [--json] IMAGE...\n"
        "       raxis-info [--json] --png PREVIEW IMAGE\n"
        "       raxis-info --help | --version\n"
        "\n"
        "For each IMAGE: the header and pixel byte orders and the block-2 layout; the\n"
        "header fields by name, with their units, as stored; the image size tarel reads\n"
        "when the header's differs; the class of rato; and statistics of the decoded\n"
        "intensities (minimum, maximum, mean, values with the overflow mark, saturated\n"
        "values). The reports of several images follow each other, a blank line between.\n"
        "Texts are shown up to their first NUL, a backslash as \\\\ and a byte outside\n"
        "printable ASCII as \\xNN.\n"
        "An IMAGE may be compressed with gzip, bzip2, xz or zstd (recognised by its first\n"
        "bytes, and said in the report); it is decoded to its end and refused, as tarel\n"
        "refuses it, when its data or checksum is corrupt or it ends before its checks.\n"
        "An IMAGE is read as tarel reads it, in whole records: one that ends inside a\n"
        "record, its padding included, is refused as too short; a folder is refused.\n"
        "\n"
        "  --json         the same as one JSON object per IMAGE, one per line, in the\n"
        "                 order given. Header keys are the names in ASCII lower case,\n"
        "                 words joined by _, the unit as a suffix (\"wavelength_angstrom\",\n"
        "                 \"omega_deg\"); a text is its bytes up to the first NUL, each\n"
        "                 byte the character of that code (\\u00NN outside printable\n"
        "                 ASCII); a number that is not finite is null\n"
        "  --png PREVIEW  also write a PNG preview of the one IMAGE, intensities on a\n"
        "                 logarithmic scale, at most 2048 pixels along either side, to\n"
        "                 PREVIEW, a new file: an existing name (a link too) is refused,\n"
        "                 and a preview that cannot be written whole is removed\n",
        stdout);
    // Continues the --png entry that ends the text above, so it has to stay between the two
    // blocks.
    if (!canPreview) std::puts("                 (not available: this raxis-info was built without libpng)");
    std::fputs(
        "\n"
        "Exit status: 0 when every IMAGE was read; 1 when one could not be (a line on\n"
        "standard error for each such IMAGE, and nothing on standard output) or the call\n"
        "is wrong.\n",
        stdout);
}

// Never returns, and main relies on that: after a refusal it goes on without a check, for instance
// to argv[++i].
[[noreturn]] void refuseCall(const std::string& message) {
    std::fprintf(stderr, "raxis-info: %s (usage: %s)\n", message.c_str(), usageLine);
    std::exit(1);
}

// Output is buffered, so a full disk or closed pipe may appear only at this flush. The status is
// then 1 although every image was read.
int finish() { return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
    // Asked for anywhere in the list, the help or the version is all that is done.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printHelp();
            return finish();
        }
        if (arg == "--version") {
            std::printf("raxis-info %s\n", TAREL_PROJECT_VERSION);
            return finish();
        }
        // Skipped so that "--png --help IMAGE" names a preview file called --help and does not
        // print the help. The second loop takes the value in the same way.
        if (arg == "--png") ++i;  // its value may be any name
    }
    std::optional<std::string> pngName;
    bool json = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--png") {
            if (i + 1 >= argc) refuseCall("--png needs a file name");
            // A repeated --png replaces the earlier name.
            pngName = argv[++i];
        } else if (arg == "--json") {
            json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            refuseCall("unknown option " + std::string(arg));
        } else {
            names.emplace_back(arg);
        }
    }
    if (names.empty()) refuseCall("no image named");
    if (pngName && names.size() != 1) refuseCall("--png takes one image");
    // Tested before any image is read, so that a build without libpng refuses at once.
    if (pngName && !canPreview) {
        std::fputs("raxis-info: --png is not available: this raxis-info was built without libpng\n", stderr);
        return 1;
    }

    // Every image is read before anything is printed, so that a failure leaves only its lines.
    std::vector<Report> reports;
    // Filled only when --png is given, and the check above then allows one image only. That is why
    // the printing loop may pair it with reports[i].
    std::optional<Preview> preview;
    bool refused = false;
    for (const std::string& name : names) {
        try {
            reports.push_back(examine(name, pngName ? &preview : nullptr));
#ifdef RAXIS_INFO_PNG
            // Written inside the try, so a preview that fails is reported like an unreadable image
            // and its report is not printed either.
            if (preview) writePng(*pngName, *preview, reports.back().statistics.maximum);
#endif
        } catch (const Refusal& refusal) {
            std::fprintf(stderr, "raxis-info: %s: %s\n", name.c_str(), refusal.message.c_str());
            // The loop goes on, so each image that cannot be read gets its own line in a single
            // run.
            refused = true;
        }
    }
    if (refused) return 1;

    for (std::size_t i = 0; i < reports.size(); ++i) {
        std::string out = json ? jsonReport(reports[i]) : textReport(reports[i]);
        // The preview is described here and not in the report functions, which see only a Report.
        if (preview) {
            const std::string factor = std::to_string(preview->factor);
            if (json) {
                out += ",\"preview\":{\"file\":" + jsonString(*pngName) +
                       ",\"width\":" + std::to_string(preview->width) +
                       ",\"height\":" + std::to_string(preview->height) + ",\"reduction\":" + factor + "}";
            } else {
                out += "preview: " + *pngName + " (" + std::to_string(preview->width) + " x " +
                       std::to_string(preview->height) + ", 1 pixel per " + factor + " x " + factor +
                       ", log scale 0 to " + std::to_string(reports[i].statistics.maximum) + ")\n";
            }
        }
        // Closes the object that jsonReport left open, after the preview member if there is one;
        // the newline keeps one object to a line.
        if (json) out += "}\n";
        if (!json && i > 0) std::fputs("\n", stdout);
        // fwrite sends the text as it is, so a % in a file name or header text is not taken for a
        // format.
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return finish();
}
