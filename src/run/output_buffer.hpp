// Output lines gathered into a few large writes: the kernel takes whole pages at a time
// instead of one line's worth. Every write but the first and the last starts and ends on a
// multiple of the block size in the file, since the file system charges a write that
// starts or ends inside a page for the page's partial update (a quarter more system time
// here). Only the lines whose every byte write() took count as on disk, so a salvage can
// keep exactly those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarel {

// The output's lines go through one OutputBuffer with blocks of this size.
inline constexpr std::size_t outputBufferBytes = 256 * 1024;

// Writes `size` bytes at the descriptor's offset, going on after a write that took fewer or
// that a signal interrupted: how many reached the file before a write failed or took none
// (all of them when none did).
std::size_t writeFully(int fd, const unsigned char* bytes, std::size_t size);

class OutputBuffer {
public:
    // Lines of lineBytes, written to fd, which stands at startOffset in the file, in
    // writes that end on multiples of blockBytes. False when the memory cannot be had.
    bool allocate(int fd, std::int64_t startOffset, std::size_t lineBytes, std::size_t blockBytes);

    // Room for the lines that follow, written into in place: as many lines as it takes to
    // reach the next block boundary (one at least), at most `wanted` (one at least), with
    // their count in `granted`. What is full is written out first; null when that write
    // failed. The room stays valid until the next call of anything but commitLine.
    unsigned char* reserve(std::int32_t wanted, std::int32_t& granted);
    // The next line of the room last reserved is complete.
    void commitLine() { filled_ += lineBytes_; }
    // Copies one line in; false when a write needed for it failed.
    bool append(const void* line);
    // Writes out every committed line; false when some byte of them did not reach the file.
    bool flush();
    // Whole lines that have reached the file.
    std::int32_t linesOnDisk() const { return static_cast<std::int32_t>(bytesOnDisk_ / lineBytes_); }

    // Before a salvage keeps the lines on disk: the buffered ones are written out first.
    // The failure to report is then `cause`, unless that write fails: had each line left on
    // its own, the write's failure would have been seen first, so it is the one reported
    // (Message::WriteError).
    const char* flushForSalvage(const char* cause);

private:
    // Writes the first `count` bytes and moves what follows them to the front.
    bool writeOut(std::size_t count);

    struct PageFree {
        void operator()(unsigned char* bytes) const;
    };
    std::unique_ptr<unsigned char[], PageFree> bytes_;
    int fd_ = -1;
    std::size_t lineBytes_ = 0;
    std::size_t blockBytes_ = 0;
    std::size_t filled_ = 0;
    std::int64_t fileAt_ = 0;        // the file offset of bytes_[0]
    std::uint64_t bytesOnDisk_ = 0;  // of the lines, from the first line on
    bool failed_ = false;            // a write failed: nothing more is written after its gap
};

}  // namespace tarel
