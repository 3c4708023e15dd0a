// Whole images held in memory, for the Python module: read as the program reads its file 1,
// combined by the program's own plan and line kernels, and written as the program writes its
// output. Pixels in memory are stored values in the host's byte order; the file's order is
// kept in the header and restored on writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raxis/compression.hpp"
#include "raxis/header_setting.hpp"
#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/line_kernels.hpp"
#include "run/output_plan.hpp"
#include "run/run_state.hpp"

namespace tarel {

// Why a frame operation stopped: a system call's errno (System), a file the program would
// refuse (Format) or a combination it would refuse (Run), with the program's message
// without the blanks and the newline around it; or the stop check said so (Interrupted).
struct FrameFailure {
    enum class Kind { System, Format, Run, Interrupted };
    Kind kind;
    int error = 0;
    std::string message;
};

// Asked between lines while reading, combining or writing; true stops the work at once.
using StopCheck = std::function<bool()>;

// A header record in host order after the program's checks, repairs and text clean-up of a
// file 1, with the codec its rato gives (pixelSwap: the file's pixels are in the other
// order than the host's).
struct FrameHeader {
    raxis::HeaderRecord record;
    raxis::PixelCodec codec;
    std::int32_t width = 0;
    std::int32_t height = 0;

    std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
    bool headerLittleEndian() const { return record.oldLayout; }
    bool pixelsLittleEndian() const;
};

// Reads a file in two steps, so that the caller can make room for the pixels once the size
// is known. Plain and compressed files, as the program reads them.
class FrameReader {
public:
    // Opens the file and reads its header; throws FrameFailure. endsRead decides what a read
    // that a signal interrupts does (a pipe waiting for data): true ends it, so that the stop
    // check can tell; none: it reads on.
    explicit FrameReader(const std::string& path, raxis::ReadInterrupted endsRead = nullptr);
    // The same on a stream opened for binary reading, which the reader then owns.
    explicit FrameReader(std::FILE* file, raxis::ReadInterrupted endsRead = nullptr);

    const FrameHeader& header() const { return header_; }
    // Every line's stored values into `stored` (width × height, host order), then the rest of
    // a compressed file decoded to check it whole; throws FrameFailure.
    void readPixels(std::uint16_t* stored, const StopCheck& stop);

private:
    void readHeader();
    InputImage image_;
    FrameHeader header_;
    std::int64_t dataOffset_ = 0;
};

// Intensities of host-order stored values, decoded as the program decodes its inputs.
void decodeFrame(const FrameHeader& frame, const std::uint16_t* stored, std::int32_t* intensities);
// Stored values of intensities, encoded as the program encodes an output pixel: each value
// taken as a double, which every integer type here gives exactly wherever the encoding does
// not saturate. Made for double, float and the 8- to 64-bit integers.
template <class T>
void encodeFrame(const FrameHeader& frame, const T* intensities, std::uint16_t* stored);

// The program's arguments as numbers: offsets given or `auto` (none), a whole-number pad.
struct CombineArguments {
    double coefficient1 = 1.0;
    double coefficient2 = 1.0;
    std::optional<std::int32_t> xOffset;
    std::optional<std::int32_t> zOffset;
    std::int32_t pad = 0;
};

struct FrameCombination {
    FrameHeader output;  // file 1's header made the output's, as the program makes it
    OutputPlan plan;
    // Over lines in the host's order.
    LineKernel kernel;
    KernelArgs args;
    // The inputs differ in header byte order or rato: the program's format notice.
    bool formatNotice = false;
};

// The program's checks of two inputs and its arguments (checkPair); throws FrameFailure (Run).
FrameCombination planFrames(const FrameHeader& frame1, const FrameHeader& frame2, const CombineArguments& arguments);
// The output's stored values, line by line; throws FrameFailure (Interrupted).
void combineFrames(const FrameCombination& combination, const std::uint16_t* stored1, std::int32_t width2,
                   const std::uint16_t* stored2, std::uint16_t* output, const StopCheck& stop);

// A new file (never an existing one) with the header in the frame's byte order and records of
// the program's output length, the pixels in the frame's pixel order. Until the last line
// is written the header claims none, as the program's output does; a failure or a stop
// removes the file. Throws FrameFailure (System, Interrupted).
void writeFrame(const FrameHeader& frame, const std::uint16_t* stored, const std::string& path, const StopCheck& stop);

// One field to set: its row, the values (one element each for a run of numbers, one text) and
// the caller's name for it, which a refusal names.
struct FieldChange {
    const raxis::HeaderField* field;
    std::vector<raxis::GivenElement> values;
    std::string name;
};

// A header with fields changed, or why not.
struct HeaderChange {
    FrameHeader header;
    std::optional<raxis::FieldRefusal> refusal;
};

// The frame's header with the changes made in turn (a later change of a field wins), each
// checked by setField and then against what writeFrame and a read make of the header: a
// value they would change (a centre outside the image, a pixel size of 0, a camera code out
// of range) is refused, so that reading the written frame gives this header back. Fields of
// the layout are the caller's to refuse; they are not checked here.
HeaderChange changeHeader(const FrameHeader& frame, std::span<const FieldChange> changes);

// The layout of a new frame: its size, byte orders and rato.
struct FrameLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool headerLittle = false;
    bool pixelLittle = false;
    double rato = 8.0;
};

// A header of zeros with the layout writeFrame writes: the size, records of the output length,
// the byte orders (block 2's marker), rato, and pixel sizes of the default a read gives a
// missing one. Refused (Value) when the size or rato is beyond what a read accepts.
HeaderChange newFrameHeader(const FrameLayout& layout);

// A program message as a frame failure carries it: without the blanks and the newline around it.
std::string frameMessage(const char* message);

}  // namespace tarel
