#include "run/weighted_sum.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "run/output_file.hpp"

namespace tarel {

using raxis::RatoClass;

OverlapBands overlapBands(std::int32_t w1, std::int32_t h1, std::int32_t w2, std::int32_t h2, std::int32_t dx,
                          std::int32_t dz) {
    auto band = [](std::int64_t size1, std::int64_t size2, std::int64_t shift, std::int32_t& begin,
                   std::int32_t& end) {
        const std::int64_t b = std::clamp<std::int64_t>(-shift, 0, size1);
        const std::int64_t e = std::clamp<std::int64_t>(std::min(size1, size2 - shift), b, size1);
        begin = static_cast<std::int32_t>(b);
        end = static_cast<std::int32_t>(e);
    };
    OverlapBands bands{};
    band(h1, h2, dz, bands.rowBegin, bands.rowEnd);
    band(w1, w2, dx, bands.columnBegin, bands.columnEnd);
    return bands;
}

namespace {

template <RatoClass C>
inline std::int32_t decodeAs(std::uint16_t v, const raxis::PixelCodec& codec) {
    if constexpr (C == RatoClass::RatioOne)
        return raxis::decodeRatioOneHost(v);
    else if constexpr (C == RatoClass::PowerOfTwo)
        return raxis::decodeShiftHost(v, codec.shift);
    else
        return raxis::decodeGeneralHost(v, codec.rato);
}

template <bool Swap>
inline std::uint16_t hostOrder(std::uint16_t v) {
    if constexpr (Swap)
        return raxis::swapInt16(v);
    else
        return v;
}

template <RatoClass C1, bool S1>
inline std::uint16_t encodeAs(double x, const raxis::PixelCodec& codec) {
    const double rato = C1 == RatoClass::RatioOne ? 1.0 : codec.rato;
    return hostOrder<S1>(raxis::encodeHost(x, codec.largestValue, rato));
}

template <RatoClass C1, bool S1>
void file1OnlyKernel(std::uint16_t* line1, std::int32_t begin, std::int32_t end, const KernelArgs& a) {
    const raxis::PixelCodec codec1 = a.codec1;
    const double c1 = a.c1;
    const double pad = a.pad;
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = decodeAs<C1>(hostOrder<S1>(line1[x]), codec1);
        const double v = d1 * c1 + pad;
        line1[x] = encodeAs<C1, S1>(v, codec1);
    }
}

template <RatoClass C1, bool S1, RatoClass C2, bool S2>
void overlapKernel(std::uint16_t* line1, const std::uint16_t* line2, std::int32_t begin, std::int32_t end,
                   std::int32_t dx, const KernelArgs& a) {
    const raxis::PixelCodec codec1 = a.codec1;
    const raxis::PixelCodec codec2 = a.codec2;
    const double c1 = a.c1;
    const double c2 = a.c2;
    const double pad = a.pad;
    const std::uint16_t* partner = line2 + dx;
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = decodeAs<C1>(hostOrder<S1>(line1[x]), codec1);
        const double t1 = d1 * c1;
        const std::int32_t d2 = decodeAs<C2>(hostOrder<S2>(partner[x]), codec2);
        const double v = (d2 * c2 + t1) + pad;
        line1[x] = encodeAs<C1, S1>(v, codec1);
    }
}

template <RatoClass C1, bool S1, RatoClass C2>
OverlapKernel overlapFor(bool s2) {
    return s2 ? &overlapKernel<C1, S1, C2, true> : &overlapKernel<C1, S1, C2, false>;
}

template <RatoClass C1, bool S1>
LineKernel kernelFor(RatoClass c2, bool s2) {
    OverlapKernel overlap = nullptr;
    switch (c2) {
        case RatoClass::RatioOne: overlap = overlapFor<C1, S1, RatoClass::RatioOne>(s2); break;
        case RatoClass::PowerOfTwo: overlap = overlapFor<C1, S1, RatoClass::PowerOfTwo>(s2); break;
        case RatoClass::General: overlap = overlapFor<C1, S1, RatoClass::General>(s2); break;
    }
    return LineKernel{&file1OnlyKernel<C1, S1>, overlap};
}

template <RatoClass C1>
LineKernel kernelFor(bool s1, RatoClass c2, bool s2) {
    return s1 ? kernelFor<C1, true>(c2, s2) : kernelFor<C1, false>(c2, s2);
}

}  // namespace

LineKernel chooseLineKernel(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2) {
    switch (codec1.ratoClass) {
        case RatoClass::RatioOne: return kernelFor<RatoClass::RatioOne>(codec1.pixelSwap, codec2.ratoClass, codec2.pixelSwap);
        case RatoClass::PowerOfTwo:
            return kernelFor<RatoClass::PowerOfTwo>(codec1.pixelSwap, codec2.ratoClass, codec2.pixelSwap);
        case RatoClass::General: break;
    }
    return kernelFor<RatoClass::General>(codec1.pixelSwap, codec2.ratoClass, codec2.pixelSwap);
}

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
    for (std::int32_t z = 0; z < lines; ++z) {
        const bool overlapping = z >= bands.rowBegin && z < bands.rowEnd;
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
