// Output lines gathered into a few large writes: the kernel takes whole pages at a time
// instead of one line's worth. Only the lines that write() took whole count as on disk,
// so a salvage can keep exactly those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarel {

// The output's lines go through one OutputBuffer of this size.
inline constexpr std::size_t outputBufferBytes = 256 * 1024;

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

    // Before a salvage keeps the lines on disk: the buffered ones are written out first.
    // The failure to report is then `cause`, unless that write fails: had each line left on
    // its own, the write's failure would have been seen first, so it is the one reported
    // (Message::WriteError).
    const char* flushForSalvage(const char* cause);

private:
    std::unique_ptr<unsigned char[]> bytes_;
    int fd_ = -1;
    std::size_t lineBytes_ = 0;
    std::size_t capacity_ = 0;
    std::size_t filled_ = 0;
    std::int32_t linesOnDisk_ = 0;
};

}  // namespace tarel
