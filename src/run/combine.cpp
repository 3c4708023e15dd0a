#include "run/combine.hpp"

#include <algorithm>

#include "run/input_image.hpp"
#include "run/line_kernels.hpp"
#include "run/output_buffer.hpp"
#include "run/run_output.hpp"
#include "run/run_signals.hpp"

namespace tarel {

void combineLine(const OutputPlan& plan, const LineKernel& kernel, const KernelArgs& args, std::uint16_t* line1,
                 const std::uint16_t* line2, std::int32_t z) {
    if (usesFile2(plan, z)) {
        const OverlapBands& bands = plan.bands;
        kernel.file1Only(line1, 0, bands.columnBegin, args);
        kernel.overlap(line1, line2, bands.columnBegin, bands.columnEnd, plan.xOffset, args);
        kernel.file1Only(line1, bands.columnEnd, plan.width, args);
    } else {
        kernel.file1Only(line1, 0, plan.width, args);
    }
}

namespace {

// A failure that keeps the lines made so far, those still buffered included.
[[noreturn]] void salvageLines(RunResources& run, const OutputPlan& plan, OutputBuffer& output, const char* message) {
    const char* reported = output.flushForSalvage(message);
    salvageOutput(run, plan, output.linesOnDisk(), reported);
}

// A line that could not be read whole. A corrupt compressed stream may have handed out
// wrong bytes before it was found out, so nothing made from it is kept; any other shortness
// is a file cut short, whose lines so far are good.
[[noreturn]] void lineReadFailed(RunResources& run, const OutputPlan& plan, OutputBuffer& output,
                                 const InputImage& image) {
    // A stop that interrupted the read ends the run as any stop does.
    if (stopRequested()) abandonOutput(run, messageText(Message::Interrupted));
    const char* message = recordReadError(image);
    if (image.stream->status() == raxis::StreamStatus::Corrupt) abandonOutput(run, message);
    salvageLines(run, plan, output, message);
}

// Where the line loop starts: file 1 at its first line, file 2 at the first line the
// bands need. Judged, as every read, by where the stream stands afterwards.
void positionAt(RunResources& run, InputImage& image, std::int64_t offset) {
    if (!image.stream->skipTo(offset)) abandonOutput(run, unlessStopped(readError(image)));
    image.expectedPosition = image.stream->position();
}

}  // namespace

void combineImages(RunResources& run, const OutputPlan& plan, const KernelArgs& args) {
    InputImage& file1 = run.file1;
    InputImage& file2 = run.file2;
    const raxis::IpHeader& header1 = file1.record.header;
    const raxis::IpHeader& header2 = file2.record.header;
    // Both inputs are read along their own records; the output line is plan.recordLength bytes.
    const std::int64_t record1 = header1.recordLength;
    const std::int64_t record2 = header2.recordLength;
    positionAt(run, file1, record1);
    positionAt(run, file2, plan.file2Start);

    const std::int32_t w1 = plan.width;
    const std::int32_t lines = plan.lines;
    const LineKernel kernel = chooseLineKernel(file1.codec, file2.codec);
    const std::size_t used1 = 2 * static_cast<std::size_t>(w1);
    const std::size_t used2 = 2 * static_cast<std::size_t>(header2.xPixels);
    const std::size_t outputBytes = static_cast<std::size_t>(plan.recordLength);

    if (!run.output.startLines(plan)) abandonOutput(run, messageText(Message::NoMemory));
    OutputBuffer& output = run.output.lines();
    // Where file 1's records are as long as output lines, they are read straight into the
    // output's room, many in one read, and made into output lines in place; other records
    // go one by one through a buffer of their own.
    const bool direct = record1 == static_cast<std::int64_t>(outputBytes);
    LineBuffer buffer1;
    LineBuffer buffer2;
    for (std::int32_t z = 0; z < lines;) {
        std::int32_t granted = 0;
        unsigned char* room = output.reserve(direct ? lines - z : 1, granted);
        if (!room) salvageLines(run, plan, output, messageText(Message::WriteError));
        const std::int32_t read1 = direct ? readRecords(file1, room, granted, record1) : 0;
        for (std::int32_t i = 0; i < granted; ++i, ++z) {
            // The output is removed, so lines still buffered need not be written.
            if (stopRequested()) abandonOutput(run, messageText(Message::Interrupted));
            auto* line1 = reinterpret_cast<std::uint16_t*>(room + static_cast<std::size_t>(i) * outputBytes);
            if (direct) {
                if (i >= read1) lineReadFailed(run, plan, output, file1);
            } else {
                if (!buffer1.values && !buffer1.allocate(record1, static_cast<std::int64_t>(used1)))
                    salvageLines(run, plan, output, messageText(Message::NoMemory));
                if (!readRecord(file1, buffer1, used1, record1)) lineReadFailed(run, plan, output, file1);
                std::copy_n(buffer1.values.get(), w1, line1);
            }
            const bool overlapping = usesFile2(plan, z);
            if (overlapping && !buffer2.values && !buffer2.allocate(record2, static_cast<std::int64_t>(used2)))
                salvageLines(run, plan, output, messageText(Message::NoMemory));
            const std::uint16_t* line2 = overlapping ? viewRecord(file2, buffer2, used2, record2) : nullptr;
            if (overlapping && !line2) lineReadFailed(run, plan, output, file2);
            combineLine(plan, kernel, args, line1, line2, z);
            std::fill(line1 + w1, line1 + plan.lineValues, std::uint16_t{0});
            output.commitLine();
        }
    }
    if (!output.flush()) salvageLines(run, plan, output, messageText(Message::WriteError));
    // A compressed input is trusted only whole and checked: what the run did not need of it
    // is decoded too, so that its checksums are checked, and one that ends before them
    // (cut short) is no more trusted than a corrupt one. A plain file passes at once.
    for (const InputImage* image : {&file1, &file2})
        if (!raxis::checkedWhole(*image->stream)) abandonOutput(run, unlessStopped(readError(*image)));
}

}  // namespace tarel
