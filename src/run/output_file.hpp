// The output file: geometry, exclusive creation, header record, and what is left on
// disk when a run fails after the output exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "run/run_state.hpp"

namespace tarel {

// A centre outside [0, pixels) is moved to the nearest edge pixel; NaN goes to the far edge.
float clampCentre(float centre, std::int32_t pixels);

// Output lines gathered into a few large writes: the kernel takes whole pages at a time
// instead of one line's worth. Only the lines that write() took whole count as on disk,
// so a salvage can keep exactly those.
class OutputBuffer {
public:
    // Room for as many lines as fit in about `targetBytes`, one at least; false when
    // that memory cannot be had. The file must stand on a line boundary.
    bool allocate(int fd, std::size_t lineBytes, std::size_t targetBytes);
    // Copies one line in, writing the buffer out first when it is full; false when that write failed.
    bool append(const void* line);
    // Writes out every buffered line; false when some byte of them did not reach the file.
    bool flush();
    // Whole lines that have reached the file.
    std::int32_t linesOnDisk() const { return linesOnDisk_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    int fd_ = -1;
    std::size_t lineBytes_ = 0;
    std::size_t capacity_ = 0;
    std::size_t filled_ = 0;
    std::int32_t linesOnDisk_ = 0;
};

// The output's lines go through one OutputBuffer of this size.
inline constexpr std::size_t outputBufferBytes = 256 * 1024;

// Makes file 1's header record the output's: centres clamped into the image, records of
// the output record length, which it returns.
std::int32_t applyOutputGeometry(raxis::HeaderRecord& record);
void prepareOutputGeometry(Run& run);
void createOutputFile(Run& run);
// The header record as it will be, except that it claims no lines (recordCount and
// zPixels 0) until completeOutputHeader, so an output cut off outright claims none.
void writeOutputHeader(Run& run);
// Once every line is written: block 1 rewritten with the real count, which makes the file
// the finished output byte for byte; a failed rewrite removes the output.
void completeOutputHeader(Run& run);

// Keeps the lines written so far as a shorter well-formed file, or removes an output
// without lines, then ends the run with status 1.
[[noreturn]] void salvageOutput(Run& run, const char* message);
// The failure of a run whose output must not stay: the message to the errorLog, file 1,
// file 2 and the output closed, the output removed, " Output File is not created or
// removed.\n" to the errorLog, then the errorLog closed and the run ended with status 1.
[[noreturn]] void abandonOutput(Run& run, const char* message);

}  // namespace tarel
