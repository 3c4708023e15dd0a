#include "run/output_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "raxis/byte_order.hpp"
#include "run/run_signals.hpp"

namespace tarel {

float clampCentre(float centre, std::int32_t pixels) {
    const double c = centre;
    if (!(c < static_cast<double>(pixels))) return static_cast<float>(pixels - 1);
    if (c < 0.0) return 0.0f;
    return centre;
}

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

void prepareOutputGeometry(Run& run) {
    raxis::IpHeader& header = run.file1.record.header;
    run.outputRecordLength = raxis::outputRecordLength(header.xPixels, run.file1.record.oldLayout);
    run.outputLineValues = run.outputRecordLength / 2;
    header.xCentre = clampCentre(header.xCentre, header.xPixels);
    header.zCentre = clampCentre(header.zCentre, header.zPixels);
    header.recordLength = run.outputRecordLength;
}

void createOutputFile(Run& run) {
    // Exclusive creation: an existing name, a dangling link included, is never opened
    // for writing, and no other process can slip a file in between check and create.
    errno = 0;
    std::FILE* stream = std::fopen(run.settings.outputName.c_str(), "wbx");
    if (!stream) {
        if (errno == EEXIST) failRun(run, " Output File Already Exists. Exit.\n");
        failRun(run, " Unable to Create File.\n");
    }
    // Unbuffered: the header leaves at once, so the lines, written past the stream through
    // an OutputBuffer on its descriptor, follow it in the file.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    run.output.reset(stream);
}

void abandonOutput(Run& run, const char* message) {
    logMessage(run, message);
    closeInputs(run);
    run.output.close();
    std::remove(run.settings.outputName.c_str());
    logMessage(run, " Output File is not created or removed.\n");
    endRun(run);
}

namespace {

bool writeAll(std::FILE* stream, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, stream) == size;
}

// Block 1 as it stands in memory, written over the output's first block.
bool rewriteBlock1(Run& run) {
    raxis::HeaderRecord& record = run.file1.record;
    if (record.headerSwap) raxis::convertIpHeader(record.header);
    std::FILE* out = run.output.get();
    const bool written = fseeko(out, 0, SEEK_SET) == 0 && writeAll(out, &record.header, raxis::blockSize);
    if (record.headerSwap) raxis::convertIpHeader(record.header);
    return written;
}

}  // namespace

void writeOutputHeader(Run& run) {
    InputImage& file1 = run.file1;
    raxis::HeaderRecord& record = file1.record;
    // Until every line is there the header claims none, so an output cut off by a kill
    // never claims a line it lacks; completeOutputHeader writes the count. Only these two
    // fields differ from the final header (zCentre is already clamped to the full height).
    raxis::IpHeader& header = record.header;
    const std::int32_t lineCount = header.recordCount;
    const std::int32_t height = header.zPixels;
    header.recordCount = 0;
    header.zPixels = 0;
    raxis::convertHeader(record);
    const std::size_t recordBytes = static_cast<std::size_t>(run.outputRecordLength);
    std::unique_ptr<unsigned char[]> zeros(new (std::nothrow) unsigned char[recordBytes]());
    if (!zeros) abandonOutput(run, " Failed to allocate memory.\n");
    const std::size_t padding = recordBytes - static_cast<std::size_t>(raxis::headerLength(record.oldLayout));
    const bool written = writeAll(run.output.get(), &record.header, raxis::blockSize) &&
                         writeAll(run.output.get(), &record.block2, raxis::blockSize) &&
                         writeAll(run.output.get(), zeros.get(), padding);
    if (!written) abandonOutput(run, " Output File Write Error.\n");
    if (!file1.stream->skipTo(run.dataOffset)) abandonOutput(run, unlessStopped(" Input File 1 Read Error.\n"));
    file1.expectedPosition = file1.stream->position();
    zeros.reset();
    raxis::convertHeader(record);
    header.recordCount = lineCount;
    header.zPixels = height;

    InputImage& file2 = run.file2;
    const std::int64_t firstLine = run.settings.zOffset > 0 ? run.settings.zOffset : 0;
    const std::int64_t file2Start = raxis::lineOffset(firstLine, file2.record.header.recordLength);
    if (!file2.stream->skipTo(file2Start)) abandonOutput(run, unlessStopped(" Input File 2 Read Error.\n"));
    file2.expectedPosition = file2.stream->position();
}

void completeOutputHeader(Run& run) {
    if (!rewriteBlock1(run)) abandonOutput(run, " Output File Write Error.\n");
}

void salvageOutput(Run& run, const char* message) {
    const std::int32_t lines = run.linesWritten;
    if (lines == 0) abandonOutput(run, message);
    logMessage(run, message);
    closeInputs(run);
    raxis::HeaderRecord& record = run.file1.record;
    raxis::IpHeader& header = record.header;
    header.recordCount = lines;
    header.zPixels = lines;
    if (!(static_cast<double>(header.zCentre) < static_cast<double>(lines)))
        header.zCentre = static_cast<float>(lines - 1);
    // A line cut short by a failed write is cut off, so the file holds whole lines only.
    const std::int64_t keptBytes = raxis::lineOffset(lines, run.outputRecordLength);
    const bool rewritten =
        ftruncate(fileno(run.output.get()), static_cast<off_t>(keptBytes)) == 0 && rewriteBlock1(run);
    if (!run.output.close() || !rewritten) abandonOutput(run, " Output File Write Error.\n");
    notify(run.streams.out, " Output File is saved using available data.\n");
    endRun(run);
}

}  // namespace tarel
