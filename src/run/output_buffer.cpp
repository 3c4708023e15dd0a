#include "run/output_buffer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "run/messages.hpp"

namespace tarel {

bool OutputBuffer::allocate(int fd, std::size_t lineBytes, std::size_t targetBytes) {
    fd_ = fd;
    lineBytes_ = lineBytes;
    capacity_ = std::max<std::size_t>(1, targetBytes / lineBytes) * lineBytes;
    bytes_.reset(new (std::nothrow) unsigned char[capacity_]);
    return bytes_ != nullptr;
}

bool OutputBuffer::append(const void* line) {
    if (filled_ == capacity_ && !flush()) return false;
    std::memcpy(bytes_.get() + filled_, line, lineBytes_);
    filled_ += lineBytes_;
    return true;
}

bool OutputBuffer::flush() {
    // The buffer begins on a line boundary of the file, so the bytes written tell the whole lines.
    std::size_t written = 0;
    while (written < filled_) {
        const ssize_t n = ::write(fd_, bytes_.get() + written, filled_ - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    linesOnDisk_ += static_cast<std::int32_t>(written / lineBytes_);
    const bool whole = written == filled_;
    filled_ = 0;
    return whole;
}

const char* OutputBuffer::flushForSalvage(const char* cause) {
    return flush() ? cause : messageText(Message::WriteError);
}

}  // namespace tarel
