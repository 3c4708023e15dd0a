// Many frames into one, for raxis-stack and tarel.stack: the mean, clipped mean, median, sum,
// minimum or maximum of every pixel's values over N frames, line by line. The frames are read
// as the program reads its file 1 (plain or compressed, through the stream readers), each
// open at once and read one line at a time, so that memory does not grow with the image;
// the output takes frame 1's header, size, byte orders and rato, its memo stamped, and each
// of its pixels is encoded once (stack_kernels.hpp holds the arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/frames.hpp"
#include "run/output_plan.hpp"
#include "run/stack_kernels.hpp"

namespace tarel {

// "mean", "median", "sum", "min", "max": the names the tool's options and Python's op take.
std::string_view stackOpName(StackOp op);
std::optional<StackOp> stackOpNamed(std::string_view name);

// What is made of the frames: output = op(values) × scale + pad, each pixel.
struct StackRecipe {
    StackOp op = StackOp::Mean;
    std::optional<double> clip;  // with Mean: K of the one-pass clip (stack_kernels.hpp)
    double scale = 1.0;
    std::int32_t pad = 0;
};

// Why a recipe cannot be made; each caller words it with its own names of the options.
enum class RecipeFault { None, ClipWithoutMean, ClipNotPositive, ScaleNotFinite };
RecipeFault recipeFault(const StackRecipe& recipe);

// What the memo's stamp names in place of a program: "raxis-stack median 8", with
// " clip K" for a clipped mean; the stamp is that, "/" and the date, as tarel stamps.
std::string stackStampName(const StackRecipe& recipe, std::size_t frames);

// Why a stack stopped. System: errno, for the open of `input` or, without one, for the
// output (`message` then "create" or "write"); Format: an input that is no whole R-AXIS
// image; Run: an input that does not fit frame 1; Interrupted: the stop check said so. The
// texts of Format and Run name the frame (messages.hpp).
struct StackFailure {
    FrameFailure::Kind kind;
    int error = 0;
    std::string message;
    std::optional<std::size_t> input;
};

// What a stack writes its lines to: room for line z, then word that it is written. Either may
// throw StackFailure.
class StackOutput {
public:
    virtual ~StackOutput() = default;
    // At least the output's width of values, which are stored in the output codec's order.
    virtual std::uint16_t* room(std::int32_t z) = 0;
    virtual void written(std::int32_t z) = 0;
};

// The frames of a stack, in order, each checked as it is added: its header read and judged
// as the program judges its file 1, then its size and pixel size against frame 1's. A file
// stays open, read line by line by stack(); a frame in memory is read where it lies.
class StackInputs {
public:
    // `files`: how many files will be added, which sets the block a plain one is read in
    // (stackPlainBlock).
    explicit StackInputs(std::size_t files = 1);
    ~StackInputs();
    StackInputs(const StackInputs&) = delete;
    StackInputs& operator=(const StackInputs&) = delete;

    // Opens the file and reads its header; `name` is how messages call it. endsRead decides
    // what a read that a signal interrupts does (compression.hpp). Throws StackFailure: System
    // with EINTR when a signal broke off the open (of a FIFO), which may then be tried again.
    void addFile(const std::string& path, const std::string& name, raxis::ReadInterrupted endsRead);
    // A frame held in memory, its values in the host's order, read where they lie (they must
    // outlive the inputs).
    void addFrame(const FrameHeader& frame, const std::uint16_t* stored, const std::string& name);

    std::size_t size() const { return inputs_.size(); }
    // Frame 1's header: host order, normalised, its texts trimmed; its codec, pixelSwap as its file.
    const raxis::HeaderRecord& firstRecord() const;
    const raxis::PixelCodec& firstCodec() const;

    // Every output line in turn: each input's line read, stacked by the recipe and stored by
    // `codec` (frame 1's, in the order the output wants) into output.room(z). After the last
    // line every file is decoded to its end, trusted only whole and checked. The stop check is
    // asked before the first line and after every MiB or so read. Throws StackFailure.
    void stack(const StackRecipe& recipe, const raxis::PixelCodec& codec, StackOutput& output, const StopCheck& stop);

    // One frame as stack() reads it.
    struct Input;

private:
    // Takes an input whose own header passed, once its size and pixel size are frame 1's.
    void admit(std::unique_ptr<Input> input);
    std::vector<std::unique_ptr<Input>> inputs_;
    std::size_t plainBlock_;
};

// The output: frame 1's header as planImage makes an image's, its memo stamped with
// stackStampName and the date.
OutputPlan planStack(const StackInputs& inputs, const StackRecipe& recipe, std::string_view date);

// A stack held in memory, for tarel.stack: the output's header (frame 1's made the output's,
// as planStack makes it, its codec's pixelSwap as frame 1's file) ...
FrameHeader stackHeader(const StackInputs& inputs, const StackRecipe& recipe);
// ... and its stored values in the host's order, width × height of them, into `stored`.
// Throws StackFailure.
void stackFrames(StackInputs& inputs, const StackRecipe& recipe, std::uint16_t* stored, const StopCheck& stop);

// The tool's whole stack: the files opened and checked in order, then the output created (a
// new file, never an existing one), its header claiming no lines until the last line is
// written, and kept only when whole; any failure or stop removes it. Throws StackFailure.
void writeStack(const std::vector<std::string>& paths, const StackRecipe& recipe, const std::string& output,
                raxis::ReadInterrupted endsRead, const StopCheck& stop);

// The block each of `files` plain files is read in: the program's 256 KiB for a few, less for
// many, so that all their buffers (about 2 MiB together) stay in the processor's caches between
// two reads of one file, but never below 32 KiB, which keeps the reads few.
std::size_t stackPlainBlock(std::size_t files);

// Descriptors a stack of `frames` files needs open at once: theirs, the output's, the
// standard streams' and a few to spare.
std::size_t descriptorsNeeded(std::size_t frames);

// Makes room for `needed` open descriptors: the soft limit raised toward the hard one when it
// is lower. The limit that binds after, which is below `needed` when there is not room.
std::uint64_t raiseDescriptorLimit(std::size_t needed);

}  // namespace tarel
