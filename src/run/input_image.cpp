/*
 * Reads an input image through its stream: the header first, then pixel records singly, in batches
 * or in place. The functions share expectedPosition, which readInputHeader sets to 0 and the
 * record reads move on by what they should have consumed; most reads succeed only if the stream
 * stands there afterwards. The header therefore has to be read before it is checked, and the
 * records taken in sequence after it.
 */
#include "run/input_image.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "run/messages.hpp"

namespace tarel {

namespace {

// Past this many bytes a record's unused tail is read in pieces, so a header that
// claims huge records cannot make a line buffer huge.
constexpr std::int64_t maxBufferedRecord = 256 * 1024;

}  // namespace

const char* readInputHeader(InputImage& image, bool hostLittleEndian) {
    image.expectedPosition = 0;
    // Each block is judged by where the stream stands afterwards, not by the count read.
    auto readHeaderBlock = [&image](void* destination) {
        image.stream->read(destination, raxis::blockSize);
        image.expectedPosition += static_cast<std::int64_t>(raxis::blockSize);
        return image.stream->position() == image.expectedPosition;
    };
    if (!raxis::readHeaderRecord(readHeaderBlock, image.record, hostLittleEndian)) return readError(image);
    return nullptr;
}

const char* checkInputHeader(InputImage& image) {
    // This comes first because the codec is chosen from the header's rato as it stands after this
    // call.
    if (!raxis::normaliseHeader(image.record.header))
        return messageText(FileMessage::FormatIncorrect, image.fileNumber);
    const std::optional<raxis::PixelCodec> codec =
        raxis::choosePixelCodec(image.record.header.rato, image.record.pixelSwap);
    if (!codec) return messageText(FileMessage::RatoOutOfRange, image.fileNumber);
    image.codec = *codec;
    return nullptr;
}

// The order of the list decides which image is reported, and those after it are not checked.
// expectedPosition is not adjusted for any decoding done here.
const InputImage* firstUnsound(std::initializer_list<InputImage*> images) {
    for (InputImage* image : images)
        if (!raxis::checkedWhole(*image->stream)) return image;
    return nullptr;
}

bool LineBuffer::allocate(std::int64_t recordLength, std::int64_t atLeast) {
    // With atLeast 6000, a record of 8000 bytes gets 8000 and one of 1000000 gets 262144; an
    // atLeast above that limit wins over it.
    const std::int64_t bytes = std::max(atLeast, std::min(recordLength, maxBufferedRecord));
    capacityBytes = static_cast<std::size_t>(bytes);
    // Rounded up to whole values: 5 bytes take 3 values. capacityBytes is already set if the
    // allocation fails, so the result has to be tested before the buffer is used.
    values.reset(new (std::nothrow) std::uint16_t[(capacityBytes + 1) / 2]);
    return values != nullptr;
}

bool readRecord(InputImage& image, unsigned char* bytes, std::size_t capacity, std::size_t keep,
                std::int64_t recordLength) {
    raxis::InputStream& stream = *image.stream;
    const std::size_t first = static_cast<std::size_t>(std::min<std::int64_t>(recordLength, capacity));
    stream.read(bytes, first);
    for (std::int64_t rest = recordLength - static_cast<std::int64_t>(first); rest > 0;) {
        // Pieces land after the kept bytes and overwrite each other. For a record of 700000,
        // capacity 262144 and keep 6000, the first read leaves 437856, taken as 256144 and 181712.
        // A record longer than capacity needs capacity above keep, or the piece would be 0 and
        // rest would not shrink.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(rest, capacity - keep));
        if (stream.read(bytes + keep, piece) != piece) break;
        rest -= static_cast<std::int64_t>(piece);
    }
    image.expectedPosition += recordLength;
    return stream.position() == image.expectedPosition;
}

bool readRecord(InputImage& image, LineBuffer& buffer, std::size_t keep, std::int64_t recordLength) {
    return readRecord(image, reinterpret_cast<unsigned char*>(buffer.values.get()), buffer.capacityBytes, keep,
                      recordLength);
}

std::int32_t readRecords(InputImage& image, unsigned char* bytes, std::int32_t count, std::int64_t recordLength) {
    raxis::InputStream& stream = *image.stream;
    const std::int64_t start = image.expectedPosition;
    stream.read(bytes, static_cast<std::size_t>(count * recordLength));
    // With records of 6000 bytes, 20000 bytes read give 3 whole ones, and expectedPosition moves
    // on by 18000 only. recordLength must not be 0, as it divides below.
    const std::int64_t got = std::clamp<std::int64_t>(stream.position() - start, 0, count * recordLength);
    const std::int32_t whole = static_cast<std::int32_t>(got / recordLength);
    image.expectedPosition = start + whole * recordLength;
    return whole;
}

const std::uint16_t* viewRecord(InputImage& image, LineBuffer& buffer, std::size_t keep, std::int64_t recordLength) {
    if (recordLength <= maxBufferedRecord) {
        // A view that is not null counts as the whole record, without a position check; otherwise
        // the record is read into the buffer. The caller may thus get a pointer into the stream's
        // memory or into its own buffer, and has to free neither through it.
        if (const unsigned char* bytes = image.stream->view(static_cast<std::size_t>(recordLength))) {
            image.expectedPosition += recordLength;
            // Values are read in place only where they stand as values may.
            if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::uint16_t) == 0)
                return reinterpret_cast<const std::uint16_t*>(bytes);
            std::memcpy(buffer.values.get(), bytes, keep);
            return buffer.values.get();
        }
    }
    return readRecord(image, buffer, keep, recordLength) ? buffer.values.get() : nullptr;
}

const char* readError(const InputImage& image) { return messageText(FileMessage::ReadError, image.fileNumber); }

const char* recordReadError(const InputImage& image) {
    // A corrupt compressed stream may have handed out wrong bytes before it was found out;
    // any other shortness is a file cut short, whose lines so far are good.
    if (image.stream->status() == raxis::StreamStatus::Corrupt) return readError(image);
    return messageText(FileMessage::TooShort, image.fileNumber);
}

}  // namespace tarel
