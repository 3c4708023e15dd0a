/*
 * The output file goes through a fixed order of steps on one descriptor: create, writeHeader,
 * startLines, then completeHeader or keepLines once the buffered lines are flushed. Until keep is
 * called, created_ makes remove, and so the destructor, unlink the file.
 */
#include "run/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace tarel {

bool OutputFile::create(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd_ >= 0;
    return created_;
}

OutputFile::HeaderWrite OutputFile::writeHeader(const OutputPlan& plan) {
    const std::size_t recordBytes = static_cast<std::size_t>(plan.recordLength);
    // Zero-filled, so whatever follows the two header blocks is written as zeros; the record must
    // be long enough to hold both blocks.
    std::unique_ptr<unsigned char[]> record(new (std::nothrow) unsigned char[recordBytes]());
    if (!record) return HeaderWrite::NoMemory;
    const HeaderBlocks claimingNone = outputHeaderBlocks(plan, 0);
    std::copy(claimingNone.begin(), claimingNone.end(), record.get());
    return writeFully(fd_, record.get(), recordBytes) == recordBytes ? HeaderWrite::Written : HeaderWrite::Failed;
}

bool OutputFile::startLines(const OutputPlan& plan) {
    const std::size_t recordBytes = static_cast<std::size_t>(plan.recordLength);
    return lines_.allocate(fd_, plan.recordLength, recordBytes, outputBufferBytes);
}

bool OutputFile::rewriteBlock1(const OutputPlan& plan, std::int32_t lines) {
    const HeaderBlocks blocks = outputHeaderBlocks(plan, lines);
    // The line count sits in block 1, so block 2 stays as written. The descriptor ends up just
    // after block 1: no line may be appended afterwards.
    return ::lseek(fd_, 0, SEEK_SET) == 0 && writeFully(fd_, blocks.data(), raxis::blockSize) == raxis::blockSize;
}

bool OutputFile::completeHeader(const OutputPlan& plan) { return rewriteBlock1(plan, plan.lines); }

bool OutputFile::keepLines(const OutputPlan& plan, std::int32_t lines) {
    const std::int64_t keptBytes = raxis::lineOffset(lines, plan.recordLength);
    // Cut first: if that fails, block 1 is left as it was.
    return ::ftruncate(fd_, static_cast<off_t>(keptBytes)) == 0 && rewriteBlock1(plan, lines);
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    // The descriptor is released even when close reports a failure.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

void OutputFile::remove() {
    close();
    if (created_) ::unlink(path_.c_str());
    // Cleared so that the destructor's later call does not unlink the path again.
    created_ = false;
}

}  // namespace tarel
