#include "run/output_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace tarel {

void createOutputFile(Run& run) {
    // Exclusive creation: an existing name, a dangling link included, is never opened
    // for writing, and no other process can slip a file in between check and create.
    errno = 0;
    std::FILE* stream = std::fopen(run.outputName.c_str(), "wbx");
    if (!stream) {
        if (errno == EEXIST) failRun(run, messageText(Message::OutputExists));
        failRun(run, messageText(Message::CannotCreate));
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
    std::remove(run.outputName.c_str());
    logMessage(run, messageText(Message::OutputRemoved));
    endRun(run);
}

namespace {

bool writeAll(std::FILE* stream, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, stream) == size;
}

// Block 1 claiming `lines` lines, written over the output's first block.
bool rewriteBlock1(Run& run, const OutputPlan& plan, std::int32_t lines) {
    const HeaderBlocks blocks = outputHeaderBlocks(plan, lines);
    std::FILE* out = run.output.get();
    return fseeko(out, 0, SEEK_SET) == 0 && writeAll(out, blocks.data(), raxis::blockSize);
}

}  // namespace

void writeOutputHeader(Run& run, const OutputPlan& plan) {
    // Until every line is there the header claims none, so an output cut off by a kill
    // never claims a line it lacks; completeOutputHeader writes the count.
    const HeaderBlocks blocks = outputHeaderBlocks(plan, 0);
    const std::size_t recordBytes = static_cast<std::size_t>(plan.recordLength);
    std::unique_ptr<unsigned char[]> zeros(new (std::nothrow) unsigned char[recordBytes]());
    if (!zeros) abandonOutput(run, messageText(Message::NoMemory));
    const std::size_t padding = recordBytes - static_cast<std::size_t>(raxis::headerLength(plan.header.oldLayout));
    const bool written = writeAll(run.output.get(), blocks.data(), raxis::blockSize) &&
                         writeAll(run.output.get(), blocks.data() + raxis::blockSize, raxis::blockSize) &&
                         writeAll(run.output.get(), zeros.get(), padding);
    if (!written) abandonOutput(run, messageText(Message::WriteError));
}

void completeOutputHeader(Run& run, const OutputPlan& plan) {
    if (!rewriteBlock1(run, plan, plan.lines)) abandonOutput(run, messageText(Message::WriteError));
}

void salvageOutput(Run& run, const OutputPlan& plan, std::int32_t lines, const char* message) {
    if (lines == 0) abandonOutput(run, message);
    logMessage(run, message);
    closeInputs(run);
    // A line cut short by a failed write is cut off, so the file holds whole lines only.
    const std::int64_t keptBytes = raxis::lineOffset(lines, plan.recordLength);
    const bool rewritten =
        ftruncate(fileno(run.output.get()), static_cast<off_t>(keptBytes)) == 0 && rewriteBlock1(run, plan, lines);
    if (!run.output.close() || !rewritten) abandonOutput(run, messageText(Message::WriteError));
    notify(run.streams.out, messageText(Message::SavedNotice));
    endRun(run);
}

}  // namespace tarel
