/*
 * Combines images of equal size, pixel by pixel, into one image, with inputs and output either in
 * files or in memory. addFile and addFrame build an input and hand it to admit, which compares it
 * with the first; stack then walks all inputs in step, line by line, and passes each set of lines
 * to a kernel that writes into the room a StackOutput offers. stackFrames and writeStack differ in
 * that output. At least one input must be admitted before stack or the header functions run,
 * because they read the first one. Failures leave as thrown StackFailure values, or as
 * std::bad_alloc.
 */
#include "run/stack.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "raxis/byte_order.hpp"
#include "raxis/compression.hpp"
#include "raxis/decoding_stream.hpp"
#include "raxis/header_checks.hpp"
#include "raxis/input_stream.hpp"
#include "run/input_image.hpp"
#include "run/messages.hpp"
#include "run/output_file.hpp"
#include "run/run_state.hpp"

namespace tarel {

namespace {

constexpr struct {
    StackOp op;
    std::string_view name;
} opNames[] = {{StackOp::Mean, "mean"},
               {StackOp::Median, "median"},
               {StackOp::Sum, "sum"},
               {StackOp::Minimum, "min"},
               {StackOp::Maximum, "max"}};

// Lines are stacked in runs of about this many bytes read between two looks at the stop check.
constexpr std::size_t bytesBetweenChecks = std::size_t{1} << 20;

// Formats twice: the first pass measures, the second writes. The arguments are copied because the
// first pass uses them up. The extra byte holds the terminator and is dropped at the end; a format
// error (negative length) gives an empty string.
std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

// The shortest decimal that reads back as the same number.
template <class T>
std::string shortest(T value) {
    // A double needs at most 24 characters in this form. to_chars writes no terminator, so the
    // string is built from the two ends.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

bool hostIsLittleEndian() { return raxis::probeHostByteOrder() == raxis::HostByteOrder::LittleEndian; }

// For failures that carry a message instead of a system error: the error number is 0 and no input
// index is given.
StackFailure refusal(FrameFailure::Kind kind, std::string message) {
    return StackFailure{kind, 0, std::move(message), std::nullopt};
}

}  // namespace

std::string_view stackOpName(StackOp op) {
    for (const auto& row : opNames)
        if (row.op == op) return row.name;
    return "";
}

std::optional<StackOp> stackOpNamed(std::string_view name) {
    for (const auto& row : opNames)
        if (row.name == name) return row.op;
    return std::nullopt;
}

// The first fault found is the one reported: a median with a clip of -1 gives ClipWithoutMean, not
// ClipNotPositive. Infinity and NaN are refused for both clip and scale.
RecipeFault recipeFault(const StackRecipe& recipe) {
    if (recipe.clip && recipe.op != StackOp::Mean) return RecipeFault::ClipWithoutMean;
    if (recipe.clip && !(std::isfinite(*recipe.clip) && *recipe.clip > 0.0)) return RecipeFault::ClipNotPositive;
    if (!std::isfinite(recipe.scale)) return RecipeFault::ScaleNotFinite;
    return RecipeFault::None;
}

// A mean of 12 frames clipped at 2.5 gives "raxis-stack mean 12 clip 2.5". Scale and pad leave no
// trace in the name.
std::string stackStampName(const StackRecipe& recipe, std::size_t frames) {
    std::string name = "raxis-stack " + std::string(stackOpName(recipe.op)) + " " + std::to_string(frames);
    if (recipe.clip) name += " clip " + shortest(*recipe.clip);
    return name;
}

// One input of either sort: a file has image.stream set, a frame in memory has none and is read
// through stored. That memory is not owned here and must stay valid until stack has returned.
struct StackInputs::Input {
    std::string name;
    InputImage image;                       // a file: its stream, header and codec as it stores its pixels
    const std::uint16_t* stored = nullptr;  // a frame in memory: its values in the host's order
    raxis::PixelCodec lineCodec;            // how its lines are stored where they are read
    std::int64_t recordLength = 0;          // a file's
    LineBuffer buffer;                      // a file's line, where its stream cannot hand it out in place

    bool isFile() const { return image.stream != nullptr; }
    const raxis::IpHeader& header() const { return image.record.header; }
};

namespace {

using Input = StackInputs::Input;

// What is wrong with a compressed input that is not whole and sound.
StackFailure unsound(const Input& input) {
    // Needs a file input, since the stream is used unchecked. Any status other than Corrupt is
    // worded as a file cut short.
    const char* kind = raxis::compressionName(input.image.stream->compression());
    const char* format =
        input.image.stream->status() == raxis::StreamStatus::Corrupt ? stackCorruptFormat : stackCutShortFormat;
    return refusal(FrameFailure::Kind::Format, formatted(format, input.name.c_str(), kind));
}

// A refusal of what headers say is believed only once the files it rests on are found whole:
// the first of them that is not is the failure instead.
[[noreturn]] void refuseUnlessUnsound(StackFailure failure, std::initializer_list<const Input*> resting) {
    for (const Input* input : resting)
        if (input->isFile() && !raxis::checkedWhole(*input->image.stream)) throw unsound(*input);
    throw failure;
}

// Line z (from 0) that could not be read: a corrupt stream's failure, else a file cut short, the
// line counted from 1 as users count.
StackFailure lineFailure(const Input& input, std::int32_t z, std::int32_t lines) {
    if (input.image.stream->status() == raxis::StreamStatus::Corrupt) return unsound(input);
    return refusal(FrameFailure::Kind::Format, formatted(stackLineMissingFormat, input.name.c_str(), z + 1, lines));
}

}  // namespace

// Shares 2 MiB among the files, but gives none less than 32 KiB or more than plainBlockSize. With
// 100 files the share would be 20971 bytes and is raised to 32768, so past 64 files the total
// grows beyond 2 MiB. A count of 0 is treated as 1 to avoid dividing by zero.
std::size_t stackPlainBlock(std::size_t files) {
    constexpr std::size_t together = std::size_t{2} << 20;
    constexpr std::size_t smallest = std::size_t{32} << 10;
    return std::clamp(together / std::max<std::size_t>(files, 1), smallest, raxis::plainBlockSize);
}

StackInputs::StackInputs(std::size_t files) : plainBlock_(stackPlainBlock(files)) {}
// Defined here because Input is complete only in this file, and destroying the owned inputs needs
// the full type.
StackInputs::~StackInputs() = default;

const raxis::HeaderRecord& StackInputs::firstRecord() const { return inputs_.front()->image.record; }
const raxis::PixelCodec& StackInputs::firstCodec() const { return inputs_.front()->image.codec; }

// The input joins the list in admit, as the last step, so a throw on the way closes the file and
// leaves the earlier inputs as they were.
void StackInputs::addFile(const std::string& path, const std::string& name, raxis::ReadInterrupted endsRead) {
    errno = 0;
    std::FILE* file = raxis::openInputFile(path);
    // The list's size is the index, from 0, of the file being added: if the third file does not
    // open, the failure carries 2.
    if (!file) throw StackFailure{FrameFailure::Kind::System, errno, "open", inputs_.size()};
    auto input = std::make_unique<Input>();
    input->name = name;
    InputImage& image = input->image;
    image.stream = raxis::adoptInputStream(file, endsRead, plainBlock_);
    // A true result means the header could not be read. Corruption is looked for first, because it
    // explains a short header better than a short file does.
    if (readInputHeader(image, hostIsLittleEndian())) {
        if (image.stream->status() == raxis::StreamStatus::Corrupt) throw unsound(*input);
        throw refusal(FrameFailure::Kind::Format, formatted(stackHeaderShortFormat, name.c_str()));
    }
    if (const char* failure = checkInputHeader(image)) {
        // checkInputHeader returns just a text, so the sort of failure is found by comparing
        // wording. Any text but this one is reported as a rato out of range; a new check there
        // would need its own case here.
        const bool size = std::string_view(failure) == messageText(FileMessage::FormatIncorrect, image.fileNumber);
        refuseUnlessUnsound(
            refusal(FrameFailure::Kind::Format,
                    size ? formatted(stackSizeOutOfBoundsFormat, name.c_str(), raxis::maxImagePixels)
                         : formatted(stackRatoOutOfRangeFormat, name.c_str(), raxis::lowestRato, raxis::highestRato)),
            {input.get()});
    }
    raxis::trimHeaderRecord(image.record);
    // Normalisation leaves recordLength alone: the first line lies one record in.
    input->recordLength = image.record.header.recordLength;
    // File lines reach the kernel as they are stored, so any byte swap stays part of the codec.
    input->lineCodec = image.codec;
    const std::size_t lineBytes = 2 * static_cast<std::size_t>(image.record.header.xPixels);
    if (!input->buffer.allocate(input->recordLength, static_cast<std::int64_t>(lineBytes))) throw std::bad_alloc();
    admit(std::move(input));
}

// Keeps the pointer without copying the pixels. The swap is cleared in lineCodec alone, because
// the values are already in host order; image.codec keeps the frame's own setting, which
// firstCodec passes on to the output header.
void StackInputs::addFrame(const FrameHeader& frame, const std::uint16_t* stored, const std::string& name) {
    auto input = std::make_unique<Input>();
    input->name = name;
    input->image.record = frame.record;
    input->image.codec = frame.codec;
    input->stored = stored;
    input->lineCodec = frame.codec;
    input->lineCodec.pixelSwap = false;
    admit(std::move(input));
}

// Comparing with the first input is enough to give all of them the same width and line count,
// which stack relies on when it takes both from the first. recordLength is not compared: files may
// pad their lines differently, so each input keeps its own.
void StackInputs::admit(std::unique_ptr<Input> input) {
    if (!inputs_.empty()) {
        const Input& first = *inputs_.front();
        const raxis::IpHeader& h1 = first.header();
        const raxis::IpHeader& h = input->header();
        const char* name = input->name.c_str();
        // Either header may be the wrong one, so both files must prove whole before the difference
        // itself is reported.
        if (h.xPixels != h1.xPixels || h.recordCount != h1.recordCount)
            refuseUnlessUnsound(
                refusal(FrameFailure::Kind::Run, formatted(stackSizeDiffersFormat, name, h.xPixels, h.recordCount,
                                                           first.name.c_str(), h1.xPixels, h1.recordCount)),
                {&first, input.get()});
        if (!raxis::checkPixelSizesMatch(h1, h))
            refuseUnlessUnsound(refusal(FrameFailure::Kind::Run,
                                        formatted(stackPixelSizeDiffersFormat, name, shortest(h.xPixelSize).c_str(),
                                                  shortest(h.zPixelSize).c_str(), first.name.c_str(),
                                                  shortest(h1.xPixelSize).c_str(), shortest(h1.zPixelSize).c_str())),
                                {&first, input.get()});
    }
    inputs_.push_back(std::move(input));
}

// Makes one forward pass over the inputs, holding one line of each at a time. The output may have
// received lines, even all of them, when this throws, so the caller must discard it on failure.
void StackInputs::stack(const StackRecipe& recipe, const raxis::PixelCodec& codec, StackOutput& output,
                        const StopCheck& stop) {
    const std::size_t count = inputs_.size();
    const raxis::IpHeader& header = inputs_.front()->header();
    const std::int32_t width = header.xPixels;
    const std::int32_t lines = header.recordCount;
    const std::size_t lineBytes = 2 * static_cast<std::size_t>(width);

    const std::vector<Comparator> network =
        recipe.op == StackOp::Median ? medianNetwork(count) : std::vector<Comparator>{};
    // Scratch space for the kernel, stackChunk entries per input, allocated once and reused for
    // every line.
    std::vector<std::int32_t> rows(count * static_cast<std::size_t>(stackChunk));
    std::vector<std::int16_t> shortRows(count * static_cast<std::size_t>(stackChunk));
    std::vector<const std::uint16_t*> inLines(count);
    std::vector<raxis::PixelCodec> codecs(count);
    for (std::size_t i = 0; i < count; ++i) codecs[i] = inputs_[i]->lineCodec;
    StackLine line;
    // Refers to inLines, whose pointers are replaced for each line below; the vector must
    // therefore not be resized after this.
    line.lines = inLines;
    line.codecs = codecs;
    line.width = width;
    line.op = recipe.op;
    // 0.0 stands for no clip. It cannot be mistaken for a real one, since recipeFault refuses a
    // clip that is not above 0.
    line.clip = recipe.clip.value_or(0.0);
    line.scale = recipe.scale;
    line.pad = static_cast<double>(recipe.pad);
    line.output = codec;
    line.network = network;
    line.rows = rows.data();
    line.shortRows = shortRows.data();
    const StackKernel kernel = chooseStackKernel();

    for (const auto& input : inputs_) {
        if (!input->isFile()) continue;
        InputImage& image = input->image;
        if (!image.stream->skipTo(input->recordLength)) throw lineFailure(*input, 0, lines);
        image.expectedPosition = image.stream->position();
    }
    // Lines between two looks at the stop check. Ten inputs 2048 pixels wide read 40960 bytes per
    // line, which gives a step of 25; very large stacks get 1, so the remainder below never
    // divides by 0.
    const std::int32_t step = static_cast<std::int32_t>(
        std::max<std::size_t>(1, bytesBetweenChecks / std::max<std::size_t>(count * lineBytes, 1)));
    for (std::int32_t z = 0; z < lines; ++z) {
        if (z % step == 0 && stop && stop()) throw StackFailure{FrameFailure::Kind::Interrupted, 0, {}, std::nullopt};
        for (std::size_t i = 0; i < count; ++i) {
            Input& input = *inputs_[i];
            if (!input.isFile()) {
                inLines[i] = input.stored + static_cast<std::size_t>(z) * static_cast<std::size_t>(width);
                continue;
            }
            inLines[i] = viewRecord(input.image, input.buffer, lineBytes, input.recordLength);
            if (!inLines[i]) throw lineFailure(input, z, lines);
        }
        // Each line takes the same three steps: room gives the place, the kernel fills it, written
        // completes it. FileLines depends on this order, as it remembers the line between the two
        // calls.
        line.out = output.room(z);
        kernel(line);
        output.written(z);
    }
    // As the program's inputs, a compressed file is trusted only whole and checked.
    for (const auto& input : inputs_)
        if (input->isFile() && !raxis::checkedWhole(*input->image.stream)) throw unsound(*input);
}

// Everything but the memo stamp follows from the first input's header, so the order in which
// inputs are added matters to the output.
OutputPlan planStack(const StackInputs& inputs, const StackRecipe& recipe, std::string_view date) {
    OutputPlan plan = planImage(inputs.firstRecord());
    raxis::stampMemo(plan.header.header, stackStampName(recipe, inputs.size()), date);
    return plan;
}

namespace {

// The lines where the output frame holds them.
class MemoryLines final : public StackOutput {
public:
    // The caller's memory must hold width times line count values, with no padding between lines.
    MemoryLines(std::uint16_t* stored, std::int32_t width) : stored_(stored), width_(width) {}
    std::uint16_t* room(std::int32_t z) override {
        return stored_ + static_cast<std::size_t>(z) * static_cast<std::size_t>(width_);
    }
    void written(std::int32_t) override {}

private:
    std::uint16_t* stored_;
    std::int32_t width_;
};

}  // namespace

// The codec is the first input's, swap included, although stackFrames writes its values in host
// order.
FrameHeader stackHeader(const StackInputs& inputs, const StackRecipe& recipe) {
    FrameHeader header;
    header.record = planStack(inputs, recipe, raxis::localDate()).header;
    header.codec = inputs.firstCodec();
    header.width = header.record.header.xPixels;
    header.height = header.record.header.recordCount;
    return header;
}

// The swap is turned off because the result stays in memory in host order, as addFrame expects of
// its inputs.
void stackFrames(StackInputs& inputs, const StackRecipe& recipe, std::uint16_t* stored, const StopCheck& stop) {
    raxis::PixelCodec codec = inputs.firstCodec();
    codec.pixelSwap = false;
    MemoryLines lines(stored, inputs.firstRecord().header.xPixels);
    inputs.stack(recipe, codec, lines, stop);
}

namespace {

// Callers set errno to 0 before the step they try; otherwise a number left from an earlier call
// would be reported as its cause.
[[noreturn]] void outputFailure(const char* step) {
    // A failed write that set no errno (a write of nothing) is a full device.
    throw StackFailure{FrameFailure::Kind::System, errno != 0 ? errno : ENOSPC, step, std::nullopt};
}

// The lines straight into the output's buffer, which writes them out in large pieces.
class FileLines final : public StackOutput {
public:
    // Holds references to the buffer and the plan, so both must outlive it.
    FileLines(OutputBuffer& buffer, const OutputPlan& plan) : buffer_(buffer), plan_(plan) {}
    std::uint16_t* room(std::int32_t) override {
        std::int32_t granted = 0;
        errno = 0;
        line_ = buffer_.reserve(1, granted);
        if (!line_) outputFailure("write");
        return reinterpret_cast<std::uint16_t*>(line_);
    }
    void written(std::int32_t) override {
        // The kernel fills just the pixels; the rest of the record is zeroed so that no leftover
        // bytes reach the file. With a recordLength of 8192 and a width of 4000, bytes 8000 to
        // 8191 are cleared.
        const std::size_t used = 2 * static_cast<std::size_t>(plan_.width);
        std::fill(line_ + used, line_ + static_cast<std::size_t>(plan_.recordLength), static_cast<unsigned char>(0));
        buffer_.commitLine();
    }

private:
    OutputBuffer& buffer_;
    const OutputPlan& plan_;
    unsigned char* line_ = nullptr;
};

}  // namespace

// All inputs are opened and their headers compared before the output is created, so a refused
// input leaves no file. After that, the output is kept only if every step up to the last stop
// check succeeds.
void writeStack(const std::vector<std::string>& paths, const StackRecipe& recipe, const std::string& output,
                raxis::ReadInterrupted endsRead, const StopCheck& stop) {
    const auto stopped = [&stop] { return stop && stop(); };
    const StackFailure interrupted{FrameFailure::Kind::Interrupted, 0, {}, std::nullopt};
    StackInputs inputs(paths.size());
    // Declared after the inputs, so that a file left unkept is removed before they close.
    OutputFile file;
    try {
        for (const std::string& path : paths) {
            if (stopped()) throw interrupted;
            inputs.addFile(path, path, endsRead);
        }
        if (stopped()) throw interrupted;
        const OutputPlan plan = planStack(inputs, recipe, raxis::localDate());
        errno = 0;
        if (!file.create(output)) outputFailure("create");
        errno = 0;
        switch (file.writeHeader(plan)) {
            case OutputFile::HeaderWrite::Written: break;
            case OutputFile::HeaderWrite::NoMemory: throw std::bad_alloc();
            case OutputFile::HeaderWrite::Failed: outputFailure("write");
        }
        if (!file.startLines(plan)) throw std::bad_alloc();
        FileLines lines(file.lines(), plan);
        // Unlike stackFrames, this keeps the first input's swap, so the pixels match the byte
        // order that its codec describes.
        inputs.stack(recipe, inputs.firstCodec(), lines, stop);
        errno = 0;
        // Buffered lines must be written out before completeHeader, which makes the header claim
        // them.
        if (!file.lines().flush()) outputFailure("write");
        errno = 0;
        if (!file.completeHeader(plan)) outputFailure("write");
        errno = 0;
        // Closing can still report a failed write, so it comes before keep.
        if (!file.close()) outputFailure("write");
        // After the last line the output is still not the caller's until no stop has come.
        if (stopped()) throw interrupted;
        file.keep();
    } catch (const StackFailure& failure) {
        // A stop breaks off a read or an open that waits: that failure is the stop.
        if (failure.kind != FrameFailure::Kind::Interrupted && stopped()) throw interrupted;
        throw;
    }
}

// Twelve more than the number of frames: 100 frames need 112.
std::size_t descriptorsNeeded(std::size_t frames) { return frames + 1 + 3 + 8; }

// Raises the soft limit when it is below needed, never past the hard limit, and returns the limit
// then in force. That may still be too low, so the caller must compare: with a hard limit of 4096,
// a need of 5000 returns 4096. 0 means the limit could not be read.
std::uint64_t raiseDescriptorLimit(std::size_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(limit.rlim_max, needed);
        // If the raise is refused, limit keeps the old values and the return value stays true to
        // them.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tarel
