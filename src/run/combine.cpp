#include "run/combine.hpp"

#include <algorithm>
#include <cstdio>

#include "run/input_image.hpp"
#include "run/output_file.hpp"
#include "run/run_signals.hpp"

namespace tarel {

CombinePlan planCombination(const raxis::IpHeader& header1, const raxis::PixelCodec& codec1,
                            const raxis::IpHeader& header2, const raxis::PixelCodec& codec2,
                            const RunSettings& settings) {
    return CombinePlan{
        overlapBands(header1.xPixels, header1.recordCount, header2.xPixels, header2.recordCount, settings.xOffset,
                     settings.zOffset),
        chooseLineKernel(codec1, codec2),
        KernelArgs{settings.coefficient1, settings.coefficient2, static_cast<double>(settings.pad), codec1, codec2},
        header1.xPixels,
        settings.xOffset,
        settings.zOffset,
    };
}

void combineLine(const CombinePlan& plan, std::uint16_t* line1, const std::uint16_t* line2, std::int32_t z) {
    if (usesFile2(plan, z)) {
        const OverlapBands& bands = plan.bands;
        plan.kernel.file1Only(line1, 0, bands.columnBegin, plan.args);
        plan.kernel.overlap(line1, line2, bands.columnBegin, bands.columnEnd, plan.xOffset, plan.args);
        plan.kernel.file1Only(line1, bands.columnEnd, plan.width, plan.args);
    } else {
        plan.kernel.file1Only(line1, 0, plan.width, plan.args);
    }
}

namespace {

// A failure that keeps the lines made so far: those still buffered are written out first,
// and when that write fails it is the failure reported, as it would have been seen first
// had each line left on its own.
[[noreturn]] void salvageLines(Run& run, OutputBuffer& output, const char* message) {
    const bool flushed = output.flush();
    run.linesWritten = output.linesOnDisk();
    salvageOutput(run, flushed ? message : " Output File Write Error.\n");
}

// A line that could not be read whole: from a corrupt stream nothing made is kept, from a
// file cut short the lines so far are.
[[noreturn]] void lineReadFailed(Run& run, OutputBuffer& output, const InputImage& image) {
    const char* message = recordReadError(image);
    if (image.stream->status() == raxis::StreamStatus::Corrupt) abandonOutput(run, message);
    salvageLines(run, output, message);
}

}  // namespace

void combineImages(Run& run) {
    InputImage& file1 = run.file1;
    InputImage& file2 = run.file2;
    const raxis::IpHeader& header1 = file1.record.header;
    const raxis::IpHeader& header2 = file2.record.header;
    const CombinePlan plan = planCombination(header1, file1.codec, header2, file2.codec, run.settings);
    const std::int32_t w1 = header1.xPixels;
    const std::int32_t lines = header1.recordCount;

    // File 1 is read along its own records; the output line is outputRecordLength bytes.
    const std::int64_t record1 = run.dataOffset;
    const std::int64_t record2 = header2.recordLength;
    const std::size_t used1 = 2 * static_cast<std::size_t>(w1);
    const std::size_t used2 = 2 * static_cast<std::size_t>(header2.xPixels);
    const std::size_t outputBytes = static_cast<std::size_t>(run.outputRecordLength);

    // The lines leave through the output's descriptor, right after the header the stream wrote.
    OutputBuffer output;
    if (!output.allocate(fileno(run.output.get()), outputBytes, outputBufferBytes))
        abandonOutput(run, " Failed to allocate memory.\n");
    LineBuffer buffer1;
    LineBuffer buffer2;
    for (std::int32_t z = 0; z < lines; ++z) {
        // The output is removed, so lines still buffered need not be written.
        if (stopRequested()) abandonOutput(run, runInterrupted);
        const bool overlapping = usesFile2(plan, z);
        if (!buffer1.values && !buffer1.allocate(record1, static_cast<std::int64_t>(outputBytes)))
            salvageLines(run, output, " Failed to allocate memory.\n");
        if (overlapping && !buffer2.values && !buffer2.allocate(record2, static_cast<std::int64_t>(used2)))
            salvageLines(run, output, " Failed to allocate memory.\n");
        if (!readRecord(file1, buffer1, used1, record1)) lineReadFailed(run, output, file1);
        std::uint16_t* line1 = buffer1.values.get();
        if (overlapping && !readRecord(file2, buffer2, used2, record2)) lineReadFailed(run, output, file2);
        combineLine(plan, line1, buffer2.values.get(), z);
        std::fill(line1 + w1, line1 + run.outputLineValues, std::uint16_t{0});
        if (!output.append(line1)) salvageLines(run, output, " Output File Write Error.\n");
    }
    if (!output.flush()) salvageLines(run, output, " Output File Write Error.\n");
    run.linesWritten = output.linesOnDisk();
    // A compressed input is trusted only whole: what the run did not need of it is decoded
    // too, so that its checksums are checked. A plain file passes at once.
    for (const InputImage* image : {&file1, &file2})
        if (image->stream->finish() == raxis::StreamStatus::Corrupt) abandonOutput(run, readError(*image));
}

}  // namespace tarel
