#include "run/combine.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "run/line_kernels.hpp"
#include "run/output_file.hpp"
#include "run/run_signals.hpp"

namespace tarel {

namespace {

// Past this many bytes a record's unused tail is read in pieces, so a header that
// claims huge records cannot make a line buffer huge.
constexpr std::int64_t maxBufferedRecord = 256 * 1024;

struct LineBuffer {
    std::unique_ptr<std::uint16_t[]> values;
    std::size_t capacityBytes = 0;

    bool allocate(std::size_t bytes) {
        capacityBytes = bytes;
        values.reset(new (std::nothrow) std::uint16_t[(bytes + 1) / 2]);
        return values != nullptr;
    }
};

std::size_t bufferBytesFor(std::int64_t recordLength, std::int64_t atLeast) {
    return static_cast<std::size_t>(std::max(atLeast, std::min(recordLength, maxBufferedRecord)));
}

// Reads one whole record; bytes past `keep` may be overwritten by the rest of the record.
// Success is judged by the stream position afterwards, as for every read.
bool readRecord(InputImage& image, LineBuffer& buffer, std::size_t keep, std::int64_t recordLength) {
    std::FILE* stream = image.stream.get();
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.values.get());
    const std::size_t first = static_cast<std::size_t>(std::min<std::int64_t>(recordLength, buffer.capacityBytes));
    std::fread(bytes, 1, first, stream);
    for (std::int64_t rest = recordLength - static_cast<std::int64_t>(first); rest > 0;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::int64_t>(rest, buffer.capacityBytes - keep));
        if (std::fread(bytes + keep, 1, piece, stream) != piece) break;
        rest -= static_cast<std::int64_t>(piece);
    }
    image.expectedPosition += recordLength;
    return ftello(stream) == image.expectedPosition;
}

}  // namespace

void combineImages(Run& run) {
    InputImage& file1 = run.file1;
    InputImage& file2 = run.file2;
    const raxis::IpHeader& header1 = file1.record.header;
    const raxis::IpHeader& header2 = file2.record.header;
    const std::int32_t w1 = header1.xPixels;
    const std::int32_t lines = header1.recordCount;
    const OverlapBands bands = overlapBands(w1, lines, header2.xPixels, header2.recordCount, run.settings.xOffset,
                                            run.settings.zOffset);
    const LineKernel kernel = chooseLineKernel(file1.codec, file2.codec);
    const KernelArgs args{run.settings.coefficient1, run.settings.coefficient2,
                          static_cast<double>(run.settings.pad), file1.codec, file2.codec};

    // File 1 is read along its own records; the output line is outputRecordLength bytes.
    const std::int64_t record1 = run.dataOffset;
    const std::int64_t record2 = header2.recordLength;
    const std::size_t used1 = 2 * static_cast<std::size_t>(w1);
    const std::size_t used2 = 2 * static_cast<std::size_t>(header2.xPixels);
    const std::size_t outputBytes = static_cast<std::size_t>(run.outputRecordLength);

    LineBuffer buffer1;
    LineBuffer buffer2;
    // Without a shared column no pixel of file 2 is used, so none of its lines is read.
    const bool columnsMeet = bands.columnBegin < bands.columnEnd;
    for (std::int32_t z = 0; z < lines; ++z) {
        if (stopRequested()) abandonOutput(run, runInterrupted);
        const bool overlapping = columnsMeet && z >= bands.rowBegin && z < bands.rowEnd;
        if (!buffer1.values && !buffer1.allocate(bufferBytesFor(record1, static_cast<std::int64_t>(outputBytes))))
            salvageOutput(run, " Failed to allocate memory.\n");
        if (overlapping && !buffer2.values &&
            !buffer2.allocate(bufferBytesFor(record2, static_cast<std::int64_t>(used2))))
            salvageOutput(run, " Failed to allocate memory.\n");
        if (!readRecord(file1, buffer1, used1, record1))
            salvageOutput(run, " Input File 1 Read Error : Input File is Too Short.\n");
        std::uint16_t* line1 = buffer1.values.get();
        if (overlapping) {
            if (!readRecord(file2, buffer2, used2, record2))
                salvageOutput(run, " Input File 2 Read Error : Input File is Too Short.\n");
            kernel.file1Only(line1, 0, bands.columnBegin, args);
            kernel.overlap(line1, buffer2.values.get(), bands.columnBegin, bands.columnEnd, run.settings.xOffset,
                           args);
            kernel.file1Only(line1, bands.columnEnd, w1, args);
        } else {
            kernel.file1Only(line1, 0, w1, args);
        }
        std::fill(line1 + w1, line1 + run.outputLineValues, std::uint16_t{0});
        if (std::fwrite(line1, 1, outputBytes, run.output.get()) != outputBytes)
            salvageOutput(run, " Output File Write Error.\n");
        ++run.linesWritten;
    }
}

}  // namespace tarel
