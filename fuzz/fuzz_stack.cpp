// Arbitrary bytes through the stack's reading path (run/stack: each file opened, judged
// against frame 1 and read a line at a time), the one file given N times. Checked against
// tarel.read's reader on the same file: the stack takes exactly the files that reader takes,
// and of N copies of one frame every operation gives that frame's values (their sum: N times
// them), encoded once as the program encodes.
//
// Input: a byte s (N = 1 + s % 4 copies; operation s / 4 % 6: mean, median, sum, min, max,
// mean clipped at 1.5), a byte c, then the file. The harness compresses the file first when c
// is 1 to the number of compressions (that row of raxis::compressionFormats()); anything else
// leaves the bytes as they come, broken compressed files included.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "raxis/compression.hpp"
#include "run/frames.hpp"
#include "run/stack.hpp"
#include "support.hpp"
#ifdef TAREL_COMPRESSION
#include "tools/compress.hpp"
#endif

namespace {

namespace fs = std::filesystem;

using fuzz::require;

// The frame stacked, in tarel-fuzz-stack-<pid> under the temporary directory.
const std::string& scratchFile() {
    static const std::string path = (fuzz::scratchFolder("tarel-fuzz-stack-") / "frame.img").string();
    return path;
}

void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "the scratch file opens");
    require(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "it is written");
    require(std::fclose(file) == 0, "it is closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t copies = 1 + data[0] % 4;
    const tarel::StackRecipe recipes[] = {{tarel::StackOp::Mean, {}, 1.0, 0},    {tarel::StackOp::Median, {}, 1.0, 0},
                                          {tarel::StackOp::Sum, {}, 1.0, 0},     {tarel::StackOp::Minimum, {}, 1.0, 0},
                                          {tarel::StackOp::Maximum, {}, 1.0, 0}, {tarel::StackOp::Mean, 1.5, 1.0, 0}};
    const tarel::StackRecipe& recipe = recipes[data[0] / 4 % 6];
    std::vector<std::uint8_t> bytes(data + 2, data + size);
#ifdef TAREL_COMPRESSION
    const std::span<const raxis::CompressionFormat> formats = raxis::compressionFormats();
    if (data[1] >= 1 && data[1] <= formats.size()) bytes = tools::compressBytes(bytes, formats[data[1] - 1].kind);
#endif
    const std::string& path = scratchFile();
    writeAll(path, bytes);

    std::unique_ptr<std::uint16_t[]> stored;
    std::optional<tarel::FrameHeader> frame;
    try {
        tarel::FrameReader reader(path);
        frame = reader.header();
        stored.reset(new std::uint16_t[frame->pixels()]);
        reader.readPixels(stored.get(), nullptr);
    } catch (const tarel::FrameFailure& failure) {
        require(failure.kind == tarel::FrameFailure::Kind::Format, "the reader refuses a format");
        frame.reset();
    }

    tarel::StackInputs inputs(copies);
    std::unique_ptr<std::uint16_t[]> stacked;
    try {
        for (std::size_t i = 0; i < copies; ++i) inputs.addFile(path, "frame", nullptr);
        const tarel::FrameHeader header = tarel::stackHeader(inputs, recipe);
        require(!frame || (header.width == frame->width && header.height == frame->height), "frame 1's size");
        stacked.reset(new std::uint16_t[header.pixels()]);
        tarel::stackFrames(inputs, recipe, stacked.get(), nullptr);
    } catch (const tarel::StackFailure& failure) {
        require(failure.kind == tarel::FrameFailure::Kind::Format && !failure.message.empty() &&
                    failure.message.rfind("frame: ", 0) == 0,
                "a format message naming the frame");
        require(!frame, "the stack refuses what the reader refuses, no more");
        return 0;
    }
    require(frame.has_value(), "the stack takes what the reader takes, no more");

    std::vector<std::int32_t> intensities(frame->pixels());
    tarel::decodeFrame(*frame, stored.get(), intensities.data());
    const double factor = recipe.op == tarel::StackOp::Sum ? static_cast<double>(copies) : 1.0;
    std::vector<double> values(intensities.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = intensities[i] * factor;
    std::vector<std::uint16_t> expected(values.size());
    tarel::encodeFrame(*frame, values.data(), expected.data());
    require(std::memcmp(expected.data(), stacked.get(), 2 * expected.size()) == 0, "every pixel of the stack");
    return 0;
}
