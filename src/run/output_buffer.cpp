/*
 * Lines collect in memory and go to the descriptor in writes that end on block boundaries. reserve
 * first sends out what lies before the last boundary passed, then hands out room that the caller
 * or append fills and commitLine counts; flush sends the remainder. Both go through writeOut,
 * whose failed_ flag keeps later bytes from following a gap.
 */
#include "run/output_buffer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "run/messages.hpp"

namespace tarel {

namespace {
// The buffer starts on a page, as its bytes do in the file once the first write is out.
constexpr std::align_val_t pageAlignment{4096};
}  // namespace

void OutputBuffer::PageFree::operator()(unsigned char* bytes) const { ::operator delete[](bytes, pageAlignment); }

bool OutputBuffer::allocate(int fd, std::int64_t startOffset, std::size_t lineBytes, std::size_t blockBytes) {
    fd_ = fd;
    fileAt_ = startOffset;
    lineBytes_ = lineBytes;
    blockBytes_ = blockBytes;
    // What stays after a write (less than a block) and the lines that reach the next boundary.
    const std::size_t capacity = blockBytes + lineBytes;
    // The nothrow form gives null on failure, and PageFree must hand back the same alignment.
    bytes_.reset(static_cast<unsigned char*>(::operator new[](capacity, pageAlignment, std::nothrow)));
    return bytes_ != nullptr;
}

unsigned char* OutputBuffer::reserve(std::int32_t wanted, std::int32_t& granted) {
    const std::int64_t end = fileAt_ + static_cast<std::int64_t>(filled_);
    const std::int64_t block = static_cast<std::int64_t>(blockBytes_);
    const std::int64_t boundary = end / block * block;
    if (boundary > fileAt_ && !writeOut(static_cast<std::size_t>(boundary - fileAt_))) return nullptr;
    const std::size_t toBoundary =
        static_cast<std::size_t>(boundary + block - (fileAt_ + static_cast<std::int64_t>(filled_)));
    // Rounded up, so the last line may cross the boundary: with 6000-byte lines, 262144-byte
    // blocks and an empty buffer at offset 6000, 256144 bytes remain and 43 lines reach past them.
    const std::size_t reaching = (toBoundary + lineBytes_ - 1) / lineBytes_;
    granted =
        static_cast<std::int32_t>(std::clamp<std::size_t>(reaching, 1, static_cast<std::size_t>(std::max(wanted, 1))));
    return bytes_.get() + filled_;
}

bool OutputBuffer::append(const void* line) {
    std::int32_t granted = 0;
    unsigned char* room = reserve(1, granted);
    if (!room) return false;
    std::memcpy(room, line, lineBytes_);
    commitLine();
    return true;
}

std::size_t writeFully(int fd, const unsigned char* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        // Zero ends the loop too, which could otherwise spin without progress.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

bool OutputBuffer::writeOut(std::size_t count) {
    const std::size_t written = failed_ ? 0 : writeFully(fd_, bytes_.get(), count);
    // A partial write counts as well; linesOnDisk divides by the line size, which drops an
    // incomplete last line.
    bytesOnDisk_ += written;
    failed_ = failed_ || written < count;
    if (failed_) {
        // The lines after the gap could never join the file: they are dropped.
        filled_ = 0;
        return false;
    }
    // The remainder can be longer than count, so the two ranges may overlap.
    std::memmove(bytes_.get(), bytes_.get() + count, filled_ - count);
    filled_ -= count;
    fileAt_ += static_cast<std::int64_t>(count);
    return true;
}

bool OutputBuffer::flush() { return writeOut(filled_); }

const char* OutputBuffer::flushForSalvage(const char* cause) {
    return flush() ? cause : messageText(Message::WriteError);
}

}  // namespace tarel
