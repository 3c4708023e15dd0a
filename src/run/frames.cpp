/*
 * Moves whole images between files and memory, combines them and builds or edits their headers. A
 * FrameReader takes the header first and the pixels second; the stored values then stay in host
 * order until writeFrame swaps them back, guided by the pixelSwap kept in the frame's codec.
 * planFrames settles plan, kernel and arguments from two headers, and combineFrames applies them
 * to two pixel arrays. Reading, planning, combining and writing report trouble by throwing
 * FrameFailure, or std::bad_alloc for lack of memory, while changeHeader and newFrameHeader hand
 * back a refusal.
 */
#include "run/frames.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "raxis/byte_order.hpp"
#include "raxis/header_checks.hpp"
#include "run/arguments.hpp"
#include "run/combine.hpp"
#include "run/input_image.hpp"
#include "run/messages.hpp"
#include "run/output_buffer.hpp"
#include "run/output_file.hpp"
#include "run/pair_check.hpp"

namespace tarel {

namespace {

bool hostIsLittleEndian() { return raxis::probeHostByteOrder() == raxis::HostByteOrder::LittleEndian; }

[[noreturn]] void refuse(FrameFailure::Kind kind, const char* message) {
    throw FrameFailure{kind, 0, frameMessage(message)};
}

// The number comes in as an argument, so errno is read before building the exception can disturb
// it.
[[noreturn]] void systemFailure(int error) { throw FrameFailure{FrameFailure::Kind::System, error, {}}; }

[[noreturn]] void interrupted() { throw FrameFailure{FrameFailure::Kind::Interrupted, 0, {}}; }

// Lines are taken in runs of about this many bytes between two looks at the stop check.
constexpr std::size_t bytesBetweenChecks = std::size_t{1} << 20;

// A line of 6000 bytes gives 1048576 / 6000 = 174 lines. The inner max avoids a division by zero,
// and the outer one gives 1 for lines longer than the whole step, so loops that advance by the
// result always move on and z % step is defined.
std::int32_t linesPerStep(std::size_t lineBytes) {
    return static_cast<std::int32_t>(
        std::max<std::size_t>(1, bytesBetweenChecks / std::max<std::size_t>(lineBytes, 1)));
}

void swapValues(std::uint16_t* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) values[i] = raxis::byteSwap(values[i]);
}

// The codec of the same file with its pixels held in the host's order.
raxis::PixelCodec inHostOrder(raxis::PixelCodec codec) {
    // The codec came by value, so the frame's own pixelSwap survives for writing.
    codec.pixelSwap = false;
    return codec;
}

// The class is a template parameter so that decodeFrame chooses once for a frame, not once for
// each pixel.
template <raxis::RatoClass Class>
void decodeAll(const std::uint16_t* stored, std::int32_t* intensities, std::size_t count,
               const raxis::LaneCodec& codec) {
    for (std::size_t i = 0; i < count; ++i) intensities[i] = raxis::decodeLane<Class, false>(stored[i], codec);
}

template <raxis::RatoClass Class, class T>
void encodeAll(const T* intensities, std::uint16_t* stored, std::size_t count, const raxis::LaneCodec& codec) {
    for (std::size_t i = 0; i < count; ++i)
        stored[i] = raxis::encodeLane<Class, false>(static_cast<double>(intensities[i]), codec);
}

}  // namespace

// Works on a copy of the frame. After a refusal the returned header may already hold some of the
// changes, so callers must look at refusal before using it.
HeaderChange changeHeader(const FrameHeader& frame, std::span<const FieldChange> changes) {
    HeaderChange made{frame, std::nullopt};
    raxis::IpHeader& header = made.header.record.header;
    for (const FieldChange& change : changes)
        if ((made.refusal = raxis::setField(&header, *change.field, change.values, change.name))) return made;
    // What a read of the written frame holds: the plan write follows, then the read's repairs
    // and clean-up.
    raxis::HeaderRecord read = planImage(made.header.record).header;
    // The repairs go to the re-read copy alone: the header handed back keeps the values as set,
    // and the loop below only has to show that both agree.
    raxis::normaliseHeader(read.header);
    raxis::trimHeaderRecord(read);
    // Compared after all changes are in: where a field is set twice, both turns look at its final
    // value, so an overwritten value is not judged here. A repair to a field that no change names
    // passes unnoticed.
    for (const FieldChange& change : changes) {
        const raxis::HeaderField& f = *change.field;
        // Comparing bytes is stricter than comparing numbers: a float of -0.0 that came back as
        // 0.0 would count as changed, while a NaN with the same bits would count as kept.
        if (std::memcmp(reinterpret_cast<const unsigned char*>(&header) + f.offset,
                        reinterpret_cast<const unsigned char*>(&read.header) + f.offset, f.length()) == 0)
            continue;
        made.refusal = raxis::FieldRefusal{raxis::FieldRefusal::Kind::Value,
                                           change.name + " = " + raxis::shownValue(&header, f) +
                                               " is not kept: writing and reading the frame make it " +
                                               raxis::shownValue(&read.header, f)};
        return made;
    }
    return made;
}

HeaderChange newFrameHeader(const FrameLayout& layout) {
    HeaderChange made{};
    // Hides the throwing refuse of this file: here a refusal is returned to the caller, with the
    // header still unfilled because every check comes before the first assignment.
    const auto refuse = [&made](std::string message) {
        made.refusal = raxis::FieldRefusal{raxis::FieldRefusal::Kind::Value, std::move(message)};
        return made;
    };
    const std::string sizes = " must lie between 1 and " + std::to_string(raxis::maxImagePixels);
    // Checked while still 64 bits wide, so the narrowing to 32 bits further down cannot wrap an
    // oversized width or height into a plausible one.
    if (layout.width < 1 || layout.width > raxis::maxImagePixels) return refuse("width" + sizes);
    if (layout.height < 1 || layout.height > raxis::maxImagePixels) return refuse("height" + sizes);
    const bool hostLittle = hostIsLittleEndian();
    const bool pixelSwap = layout.pixelLittle != hostLittle;
    // Narrowed to a float first, so the codec is chosen for the very value the header will store.
    // No float and no codec end in the same refusal.
    const std::optional<float> rato = raxis::float32Of(layout.rato);
    const std::optional<raxis::PixelCodec> codec = rato ? raxis::choosePixelCodec(*rato, pixelSwap) : std::nullopt;
    if (!codec)
        return refuse("rato must lie between " + std::to_string(static_cast<int>(raxis::lowestRato)) + " and " +
                      std::to_string(static_cast<int>(raxis::highestRato)));

    raxis::HeaderRecord& record = made.header.record;
    raxis::IpHeader& h = record.header;
    h.xPixels = static_cast<std::int32_t>(layout.width);
    h.zPixels = static_cast<std::int32_t>(layout.height);
    // The two must agree: readers here take the height from recordCount, not from zPixels.
    h.recordCount = h.zPixels;
    h.recordLength = raxis::outputRecordLength(h.xPixels, layout.headerLittle);
    h.rato = *rato;
    h.xPixelSize = h.zPixelSize = raxis::defaultPixelSize;
    // oldLayout tells the header's own order, headerSwap how it compares with the host. A
    // big-endian header on a little-endian host has oldLayout false and headerSwap true.
    record.oldLayout = layout.headerLittle;
    record.headerSwap = layout.headerLittle != hostLittle;
    // A marker with every byte set reads as "pixels opposite to the header" in either order.
    const bool opposite = layout.pixelLittle != layout.headerLittle;
    if (record.oldLayout)
        record.block2.dos.pixelOrderMarker = opposite ? 0x0101 : 0;
    else
        record.block2.standard.pixelOrderMarker = opposite ? 0x01010101 : 0;
    // Relative to the host, whereas the marker is relative to the header: with header and pixels
    // both big-endian on a little-endian host, the marker is 0 and pixelSwap is true.
    record.pixelSwap = pixelSwap;
    made.header.codec = *codec;
    made.header.width = h.xPixels;
    made.header.height = h.recordCount;
    return made;
}

// Turns "  Bad size \n" into "Bad size". For a text of blanks alone the first search finds
// nothing, min cuts the prefix to the whole length, and the second search's npos + 1 wraps to 0,
// which gives an empty string. The message must not be null.
std::string frameMessage(const char* message) {
    std::string_view text = message;
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    text = text.substr(0, text.find_last_not_of(" \n") + 1);
    return std::string(text);
}

// Swapped pixels are in the order the host does not use: a little-endian host with pixelSwap set
// means big-endian pixels.
bool FrameHeader::pixelsLittleEndian() const { return hostIsLittleEndian() != codec.pixelSwap; }

FrameReader::FrameReader(const std::string& path, raxis::ReadInterrupted endsRead) {
    // Cleared so that a number left by some earlier call is not reported as the reason this open
    // failed.
    errno = 0;
    std::FILE* file = raxis::openInputFile(path);
    if (!file) systemFailure(errno);
    image_.stream = raxis::adoptInputStream(file, endsRead);
    readHeader();
}

FrameReader::FrameReader(std::FILE* file, raxis::ReadInterrupted endsRead) {
    image_.stream = raxis::adoptInputStream(file, endsRead);
    readHeader();
}

// The steps build on each other: the check needs the header read, and the copy into header_ comes
// last so that it holds the trimmed text and the codec.
void FrameReader::readHeader() {
    image_.fileNumber = 1;
    if (const char* failure = readInputHeader(image_, hostIsLittleEndian()))
        refuse(FrameFailure::Kind::Format, failure);
    // If firstUnsound picks out the image, its read error is reported in place of the check's
    // message.
    if (const char* failure = checkInputHeader(image_))
        refuse(FrameFailure::Kind::Format, firstUnsound({&image_}) ? readError(image_) : failure);
    // Normalisation leaves recordLength alone: the first line lies one record in.
    dataOffset_ = image_.record.header.recordLength;
    raxis::trimHeaderRecord(image_.record);
    header_.record = image_.record;
    header_.codec = image_.codec;
    header_.width = image_.record.header.xPixels;
    header_.height = image_.record.header.recordCount;
}

// Takes one of three routes by record length. With 3000 pixels a line is 6000 bytes: records of
// 6000 are tight and go straight into stored, 174 at a time; records of 8192 go through a buffer,
// 128 at a time; records above 524288 bytes give a step of 1 and go singly. A refusal or a stop
// leaves stored partly filled.
void FrameReader::readPixels(std::uint16_t* stored, const StopCheck& stop) {
    if (!image_.stream->skipTo(dataOffset_)) refuse(FrameFailure::Kind::Format, readError(image_));
    // Later reads are judged against this position, so it must be set after the skip and before
    // the first record.
    image_.expectedPosition = image_.stream->position();
    const std::size_t lineBytes = 2 * static_cast<std::size_t>(header_.width);
    const std::int64_t recordLength = dataOffset_;
    const bool tight = recordLength == static_cast<std::int64_t>(lineBytes);
    const std::int32_t step = linesPerStep(tight ? lineBytes : static_cast<std::size_t>(recordLength));
    // Records with a tail are read a run at a time into a buffer, their lines copied out; a
    // huge record (one a step) through a line buffer, which reads its tail in pieces.
    const bool runs = !tight && step > 1;
    std::vector<unsigned char> records(runs ? static_cast<std::size_t>(step) * static_cast<std::size_t>(recordLength)
                                            : 0);
    LineBuffer buffer;
    if (!tight && !runs && !buffer.allocate(recordLength, static_cast<std::int64_t>(lineBytes))) throw std::bad_alloc();
    for (std::int32_t z = 0; z < header_.height; z += step) {
        if (stop && stop()) interrupted();
        // The last step may be short: 300 lines in steps of 128 are read as 128, 128 and 44.
        const std::int32_t lines = std::min(step, header_.height - z);
        // Both factors are widened before multiplying, as the product can exceed 32 bits for a
        // large image.
        std::uint16_t* first = stored + static_cast<std::size_t>(z) * static_cast<std::size_t>(header_.width);
        auto* firstBytes = reinterpret_cast<unsigned char*>(first);
        // A run of records read at once is one record of their length.
        const std::int64_t run = recordLength * lines;
        if (tight) {
            if (!readRecord(image_, firstBytes, static_cast<std::size_t>(run), static_cast<std::size_t>(run), run))
                refuse(FrameFailure::Kind::Format, recordReadError(image_));
        } else if (runs) {
            if (!readRecord(image_, records.data(), static_cast<std::size_t>(run), static_cast<std::size_t>(run), run))
                refuse(FrameFailure::Kind::Format, recordReadError(image_));
            // Only the first lineBytes of each record are pixels; its tail is dropped here.
            for (std::int32_t i = 0; i < lines; ++i)
                std::memcpy(firstBytes + static_cast<std::size_t>(i) * lineBytes,
                            records.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(recordLength),
                            lineBytes);
        } else {
            // The step is 1 on this route, so a single line is read and copied.
            if (!readRecord(image_, buffer, lineBytes, recordLength))
                refuse(FrameFailure::Kind::Format, recordReadError(image_));
            std::memcpy(firstBytes, buffer.values.get(), lineBytes);
        }
        // Done once for each run, after its lines are in place; a second pass over the same values
        // would undo it.
        if (header_.codec.pixelSwap) swapValues(first, static_cast<std::size_t>(lines) * header_.width);
    }
    // As for the program's inputs, a compressed file is trusted only whole.
    if (!raxis::checkedWhole(*image_.stream)) refuse(FrameFailure::Kind::Format, readError(image_));
}

void decodeFrame(const FrameHeader& frame, const std::uint16_t* stored, std::int32_t* intensities) {
    const raxis::LaneCodec codec(frame.codec);
    // There is no default: a class outside these three would leave intensities untouched.
    switch (frame.codec.ratoClass) {
        case raxis::RatoClass::RatioOne:
            return decodeAll<raxis::RatoClass::RatioOne>(stored, intensities, frame.pixels(), codec);
        case raxis::RatoClass::PowerOfTwo:
            return decodeAll<raxis::RatoClass::PowerOfTwo>(stored, intensities, frame.pixels(), codec);
        case raxis::RatoClass::General:
            return decodeAll<raxis::RatoClass::General>(stored, intensities, frame.pixels(), codec);
    }
}

template <class T>
void encodeFrame(const FrameHeader& frame, const T* intensities, std::uint16_t* stored) {
    const raxis::LaneCodec codec(frame.codec);
    switch (frame.codec.ratoClass) {
        case raxis::RatoClass::RatioOne:
            return encodeAll<raxis::RatoClass::RatioOne, T>(intensities, stored, frame.pixels(), codec);
        case raxis::RatoClass::PowerOfTwo:
            return encodeAll<raxis::RatoClass::PowerOfTwo, T>(intensities, stored, frame.pixels(), codec);
        case raxis::RatoClass::General:
            return encodeAll<raxis::RatoClass::General, T>(intensities, stored, frame.pixels(), codec);
    }
}

// The template's body is in this source file, so callers elsewhere can link only against the types
// instantiated here; a further pixel type needs its own line.
template void encodeFrame(const FrameHeader&, const double*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const float*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::int8_t*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::uint8_t*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::int16_t*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::uint16_t*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::int32_t*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::uint32_t*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::int64_t*, std::uint16_t*);
template void encodeFrame(const FrameHeader&, const std::uint64_t*, std::uint16_t*);

// Offsets that requestedOffsets refuses are not thrown here: the null goes on to checkPair, whose
// refusal is the one acted on.
FrameCombination planFrames(const FrameHeader& frame1, const FrameHeader& frame2, const CombineArguments& arguments) {
    const std::optional<OffsetChoice> offsets =
        requestedOffsets(arguments.xOffset, arguments.zOffset, imageSizes(frame1.record.header, frame2.record.header));
    const PairCheck check =
        checkPair({frame1.record, frame1.codec}, {frame2.record, frame2.codec}, offsets, raxis::localDate());
    if (check.refusal) refuse(FrameFailure::Kind::Run, check.refusal->message);
    FrameCombination combination;
    combination.formatNotice = check.formatNotice;
    combination.plan = check.plan;
    // Width, height and codec stay those of frame 1, so the result is later written in frame 1's
    // pixel order; only the record is replaced by the plan's.
    combination.output = frame1;
    combination.output.record = combination.plan.header;
    // The arrays in memory are already in host order. Kernel and arguments must both get these
    // codecs, since the files' own could ask for a second swap.
    const raxis::PixelCodec codec1 = inHostOrder(frame1.codec);
    const raxis::PixelCodec codec2 = inHostOrder(frame2.codec);
    combination.kernel = chooseLineKernel(codec1, codec2);
    combination.args =
        KernelArgs{arguments.coefficient1, arguments.coefficient2, static_cast<double>(arguments.pad), codec1, codec2};
    return combination;
}

// Output needs room for plan.lines lines of plan.width values, with no record tails, and must not
// overlap stored1. The plan does not give the second array's line length here, hence width2.
void combineFrames(const FrameCombination& combination, const std::uint16_t* stored1, std::int32_t width2,
                   const std::uint16_t* stored2, std::uint16_t* output, const StopCheck& stop) {
    const OutputPlan& plan = combination.plan;
    const std::size_t width = static_cast<std::size_t>(plan.width);
    const std::int32_t step = linesPerStep(2 * width);
    for (std::int32_t z = 0; z < plan.lines; ++z) {
        if (z % step == 0 && stop && stop()) interrupted();
        std::uint16_t* line = output + static_cast<std::size_t>(z) * width;
        // combineLine works in place on file 1's line, so it gets a copy and stored1 stays as it
        // was.
        std::memcpy(line, stored1 + static_cast<std::size_t>(z) * width, 2 * width);
        const std::uint16_t* line2 = nullptr;
        if (usesFile2(plan, z))
            line2 = stored2 + static_cast<std::size_t>(z + plan.zOffset) * static_cast<std::size_t>(width2);
        combineLine(plan, combination.kernel, combination.args, line, line2, z);
    }
}

namespace {

// A failed write that set no errno (a write of nothing) is a full device.
[[noreturn]] void writeFailure() { systemFailure(errno != 0 ? errno : ENOSPC); }

}  // namespace

// The order matters: header, lines, flush, completed header, close, keep. The array is indexed by
// frame.width but counted by the plan's lines, so the frame's sizes and its record must agree.
// errno is cleared before each call so that a failure reports its own cause.
void writeFrame(const FrameHeader& frame, const std::uint16_t* stored, const std::string& path, const StopCheck& stop) {
    const OutputPlan plan = planImage(frame.record);
    const std::size_t recordBytes = static_cast<std::size_t>(plan.recordLength);
    const std::size_t width = static_cast<std::size_t>(frame.width);
    // Starts as zeros and is reused for every line. Only the first 2 * width bytes are
    // overwritten, so the tail of each record is written as zeros.
    std::vector<unsigned char> line(recordBytes);

    // Removed unless kept, as an exception leaves it.
    OutputFile file;
    errno = 0;
    if (!file.create(path)) systemFailure(errno);
    errno = 0;
    switch (file.writeHeader(plan)) {
        case OutputFile::HeaderWrite::Written: break;
        case OutputFile::HeaderWrite::NoMemory: throw std::bad_alloc();
        case OutputFile::HeaderWrite::Failed: writeFailure();
    }
    if (!file.startLines(plan)) throw std::bad_alloc();
    OutputBuffer& lines = file.lines();
    const std::int32_t step = linesPerStep(recordBytes);
    for (std::int32_t z = 0; z < plan.lines; ++z) {
        if (z % step == 0 && stop && stop()) interrupted();
        auto* values = reinterpret_cast<std::uint16_t*>(line.data());
        std::memcpy(values, stored + static_cast<std::size_t>(z) * width, 2 * width);
        // Swaps the copy in line, so the caller's pixels remain in host order.
        if (frame.codec.pixelSwap) swapValues(values, width);
        errno = 0;
        if (!lines.append(line.data())) writeFailure();
    }
    errno = 0;
    // Lines may still sit in the buffer; they must be out before the header is completed to claim
    // them.
    if (!lines.flush()) writeFailure();
    errno = 0;
    if (!file.completeHeader(plan)) writeFailure();
    errno = 0;
    // Closing can still report a failed write, so the file is kept only after it succeeds.
    if (!file.close()) systemFailure(errno);
    file.keep();
}

}  // namespace tarel
