/*
 * Turns a decoder that only runs forward into a stream with a position that can be moved.
 * Compressed bytes pass from the raw file through the input buffer to decode(), whose output goes
 * to the caller or is thrown away to skip ahead. decoded_ counts what the decoder has produced,
 * while position_ is what the caller sees; finish() lets them part, and read() brings them
 * together again. Moving backwards means decoding again from the start.
 */
#include "raxis/decoding_stream.hpp"

#include <sys/types.h>

#include <cerrno>

namespace raxis {

std::size_t readOn(std::FILE* file, unsigned char* destination, std::size_t size, ReadInterrupted endsRead) {
    std::size_t got = 0;
    for (;;) {
        // Cleared first, so that an EINTR left by an earlier call is not taken for this read's.
        errno = 0;
        got += std::fread(destination + got, 1, size - got, file);
        if (got == size || !std::ferror(file) || errno != EINTR || (endsRead && endsRead())) return got;
        std::clearerr(file);
    }
}

bool RawFile::rewind() {
    if (fseeko(file_, 0, SEEK_SET) != 0) return false;
    std::clearerr(file_);
    // The file now gives the kept bytes again itself; leaving them pending would deliver them
    // twice.
    kept_ = used_ = 0;
    return true;
}

std::size_t DecodingInputStream::read(void* destination, std::size_t size) {
    if (size == 0) return 0;
    // After finish() the decoder stands past the position; go back to it first.
    if (position_ < decoded_ && !skipTo(position_)) return 0;
    if (ended_) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t got = 0;
    while (got < size && !ended_) got += decode(out + got, size - got);
    decoded_ += static_cast<std::int64_t>(got);
    position_ = decoded_;
    return got;
}

bool DecodingInputStream::skipTo(std::int64_t offset) {
    if (offset < 0 || status_ == StreamStatus::Corrupt) return false;
    if (offset < decoded_ && !restart()) return false;
    // After a restart decoded_ is 0: going from 5000 back to 2000 discards 2000 bytes, going on to
    // 6000 discards 1000.
    discard(offset - decoded_);
    if (status_ == StreamStatus::Corrupt) {
        position_ = decoded_;
        return false;
    }
    // Past the end of the data, as fseeko: the next read gives nothing.
    position_ = offset;
    return true;
}

StreamStatus DecodingInputStream::finish() {
    // Decodes until the stream ends, leaving position_ alone so that a later read can resume
    // there.
    discard(INT64_MAX);
    return status_;
}

void DecodingInputStream::refill() {
    if (eof_) return;
    // Moves the unread bytes to the front, so the free room is one piece behind them.
    if (inStart_ > 0) {
        std::memmove(input_.get(), inData(), inAvailable());
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    const std::size_t want = inputBufferSize - inEnd_;
    const std::size_t got = raw_.read(input_.get() + inEnd_, want);
    inEnd_ += got;
    // A short read means the end of the file, an error or an interrupted read that was told to
    // stop; the last two leave the file's error set.
    if (got < want) {
        eof_ = true;
        if (raw_.failed()) fail(StreamStatus::Corrupt);
    }
}

bool DecodingInputStream::nextMemberFollows(std::span<const unsigned char> magic) {
    const std::size_t n = magic.size();
    while (inAvailable() < n && !eof_) refill();
    if (ended_) return false;
    // Compares what there is: for bzip2, a file ending after "BZ" is cut short, while one ending
    // after "BX" is corrupt.
    const std::size_t have = std::min(inAvailable(), n);
    if (have == 0) {
        ended_ = true;
        return false;
    }
    if (!std::equal(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(have), inData())) {
        fail(StreamStatus::Corrupt);
        return false;
    }
    if (have < n) {
        fail(StreamStatus::CutShort);
        return false;
    }
    return true;
}

bool DecodingInputStream::restart() {
    if (!raw_.rewind()) return false;
    inStart_ = inEnd_ = 0;
    eof_ = false;
    decoded_ = position_ = 0;
    ended_ = false;
    status_ = StreamStatus::Ok;
    // Still returns true, as the stream was rewound; skipTo finds the failure in status_.
    if (!resetDecoder()) fail(StreamStatus::Corrupt);
    return true;
}

void DecodingInputStream::discard(std::int64_t count) {
    if (count > 0 && !discardBuffer_) discardBuffer_.reset(new unsigned char[discardBufferSize]);
    while (count > 0 && !ended_) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, discardBufferSize));
        const std::size_t got = decode(discardBuffer_.get(), piece);
        decoded_ += static_cast<std::int64_t>(got);
        count -= static_cast<std::int64_t>(got);
    }
}

}  // namespace raxis
