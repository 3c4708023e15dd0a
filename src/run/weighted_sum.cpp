#include "run/weighted_sum.hpp"

#include <algorithm>
#include <cmath>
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

// Kernel bodies and their helpers are inlined into each entry below, so that every
// entry is compiled whole for its instruction set.
#define TAREL_INLINE [[gnu::always_inline]] inline

// The codec rules in branch-free form, equal to them value for value. Sums of
// background-subtracted frames change sign at random, so branches would mispredict;
// selects over values computed for every lane let the compiler vectorise the loops.
struct LaneCodec {
    unsigned shift;
    double rato;
    double inverseRato;  // exact for a power of two, so a product equals the quotient
    double largest;
    double beyondLargest;  // stands in for every saturating value, NaN included
    std::int32_t largestValue;
    std::uint32_t half;  // 2^(shift - 1): rounds half up in a right shift by `shift`

    explicit LaneCodec(const raxis::PixelCodec& codec)
        : shift(codec.shift), rato(codec.rato), inverseRato(1.0 / codec.rato),
          largest(static_cast<double>(codec.largestValue)),
          beyondLargest(static_cast<double>(codec.largestValue) + 1.0), largestValue(codec.largestValue),
          half(codec.shift == 0 ? 0u : 1u << (codec.shift - 1)) {}
};

template <bool Swap>
TAREL_INLINE std::uint16_t hostOrder(std::uint16_t v) {
    if constexpr (Swap)
        return static_cast<std::uint16_t>((v >> 8) | (v << 8));
    else
        return v;
}

// The overflow mark as it lies in the line buffer.
template <bool Swap>
inline constexpr std::uint16_t storedMark = Swap ? 0x0080 : raxis::overflowMark;

template <RatoClass C, bool Swap>
TAREL_INLINE std::int32_t decodeLane(std::uint16_t stored, const LaneCodec& codec) {
    const std::uint16_t v = hostOrder<Swap>(stored);
    const std::int32_t m = v & raxis::magnitudeMask;
    const bool marked = v > raxis::magnitudeMask;
    if constexpr (C == RatoClass::RatioOne)
        return marked ? 0 : m;
    else if constexpr (C == RatoClass::PowerOfTwo)
        return marked ? m << codec.shift : m;
    else
        return marked ? static_cast<std::int32_t>(m * codec.rato + 0.5) : m;
}

// Saturating values are clamped to largestValue + 1 and zero or less to 0 before the
// conversions, so both are defined and saturation shows as a rounded value above
// largestValue (an unsaturated x < largestValue rounds to at most largestValue).
template <RatoClass C, bool Swap>
TAREL_INLINE std::uint16_t encodeLane(double x, const LaneCodec& codec) {
    double clamped = x < codec.largest ? x : codec.beyondLargest;
    clamped = clamped > 0.0 ? clamped : 0.0;
    const std::int32_t rounded = static_cast<std::int32_t>(clamped + 0.5);
    std::int32_t value = rounded;
    if constexpr (C != RatoClass::RatioOne) {
        const double scaled = C == RatoClass::PowerOfTwo ? clamped * codec.inverseRato : clamped / codec.rato;
        const std::int32_t marked = static_cast<std::int32_t>(scaled + 0.5) | raxis::overflowMark;
        value = rounded <= raxis::largestUnmarked ? rounded : marked;
    }
    value = rounded > codec.largestValue ? raxis::saturatedValue : value;
    return hostOrder<Swap>(static_cast<std::uint16_t>(value));
}

// Integer coefficients and pad of these sizes make every sum of unmarked values (at most
// 32767 each) an integer below 2^31 in magnitude, which double arithmetic computes
// exactly; int32 lanes then give the same sums at twice the width.
constexpr double largestIntegerCoefficient = 16384.0;
constexpr double largestIntegerPad = 536870912.0;

inline bool integerCoefficient(double c) { return c == std::trunc(c) && std::fabs(c) <= largestIntegerCoefficient; }

template <RatoClass C1>
inline bool integerPath(const KernelArgs& a, bool withFile2) {
    // The marked step of a General encoder divides by rato, which has no integer form.
    return C1 != RatoClass::General && integerCoefficient(a.c1) && (!withFile2 || integerCoefficient(a.c2)) &&
           std::fabs(a.pad) <= largestIntegerPad;
}

// The encoder on an exact integer sum: floor(v / 2^k + 0.5) is (v + 2^(k-1)) >> k.
template <RatoClass C, bool Swap>
TAREL_INLINE std::uint16_t encodeIntegerLane(std::int32_t v, const LaneCodec& codec) {
    const std::int32_t positive = v > 0 ? v : 0;
    std::int32_t value = positive;
    if constexpr (C == RatoClass::PowerOfTwo) {
        const std::int32_t marked =
            static_cast<std::int32_t>((static_cast<std::uint32_t>(positive) + codec.half) >> codec.shift) |
            raxis::overflowMark;
        value = positive <= raxis::largestUnmarked ? positive : marked;
    }
    value = v >= codec.largestValue ? raxis::saturatedValue : value;
    return hostOrder<Swap>(static_cast<std::uint16_t>(value));
}

// Lines are taken in chunks of this many values: a chunk without any marked value takes
// the integer lanes, any other the double ones. Marked values gather in spots, so most
// chunks are clean and the choice per chunk is well predicted.
constexpr std::int32_t chunkLength = 128;

template <bool Swap>
TAREL_INLINE bool anyMarked(const std::uint16_t* values, std::int32_t count) {
    std::uint16_t all = 0;
    for (std::int32_t i = 0; i < count; ++i) all |= values[i];
    return (all & storedMark<Swap>) != 0;
}

struct Weights {
    double c1, c2, pad;
};

struct IntegerWeights {
    std::int32_t c1, c2, pad;

    explicit IntegerWeights(const KernelArgs& a)
        : c1(static_cast<std::int32_t>(a.c1)), c2(static_cast<std::int32_t>(a.c2)),
          pad(static_cast<std::int32_t>(a.pad)) {}
};

template <RatoClass C1, bool S1>
TAREL_INLINE void file1OnlySpan(std::uint16_t* __restrict line1, std::int32_t begin, std::int32_t end,
                          const LaneCodec& codec1, const Weights& w) {
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = decodeLane<C1, S1>(line1[x], codec1);
        const double v = d1 * w.c1 + w.pad;
        line1[x] = encodeLane<C1, S1>(v, codec1);
    }
}

template <RatoClass C1, bool S1>
TAREL_INLINE void file1OnlyIntegerSpan(std::uint16_t* __restrict line1, std::int32_t count, const LaneCodec& codec1,
                                        const IntegerWeights& w) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t d1 = hostOrder<S1>(line1[i]);
        line1[i] = encodeIntegerLane<C1, S1>(d1 * w.c1 + w.pad, codec1);
    }
}

template <RatoClass C1, bool S1>
TAREL_INLINE void file1OnlyBody(std::uint16_t* line1, std::int32_t begin, std::int32_t end, const KernelArgs& a) {
    const LaneCodec codec1(a.codec1);
    const Weights w{a.c1, a.c2, a.pad};
    if (!integerPath<C1>(a, false)) return file1OnlySpan<C1, S1>(line1, begin, end, codec1, w);
    const IntegerWeights iw(a);
    for (std::int32_t x = begin; x < end; x += chunkLength) {
        const std::int32_t count = std::min(chunkLength, end - x);
        if (anyMarked<S1>(line1 + x, count))
            file1OnlySpan<C1, S1>(line1 + x, 0, count, codec1, w);
        else
            file1OnlyIntegerSpan<C1, S1>(line1 + x, count, codec1, iw);
    }
}

template <RatoClass C1, bool S1, RatoClass C2, bool S2>
TAREL_INLINE void overlapSpan(std::uint16_t* __restrict line1, const std::uint16_t* __restrict partner,
                        std::int32_t begin, std::int32_t end, const LaneCodec& codec1, const LaneCodec& codec2,
                        const Weights& w) {
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = decodeLane<C1, S1>(line1[x], codec1);
        const double t1 = d1 * w.c1;
        const std::int32_t d2 = decodeLane<C2, S2>(partner[x], codec2);
        const double v = (d2 * w.c2 + t1) + w.pad;
        line1[x] = encodeLane<C1, S1>(v, codec1);
    }
}

template <RatoClass C1, bool S1, bool S2>
TAREL_INLINE void overlapIntegerSpan(std::uint16_t* __restrict line1, const std::uint16_t* __restrict partner,
                                      std::int32_t count, const LaneCodec& codec1, const IntegerWeights& w) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t d1 = hostOrder<S1>(line1[i]);
        const std::int32_t d2 = hostOrder<S2>(partner[i]);
        line1[i] = encodeIntegerLane<C1, S1>(d2 * w.c2 + d1 * w.c1 + w.pad, codec1);
    }
}

template <RatoClass C1, bool S1, RatoClass C2, bool S2>
TAREL_INLINE void overlapBody(std::uint16_t* line1, const std::uint16_t* line2, std::int32_t begin, std::int32_t end,
                              std::int32_t dx, const KernelArgs& a) {
    const LaneCodec codec1(a.codec1);
    const LaneCodec codec2(a.codec2);
    const Weights w{a.c1, a.c2, a.pad};
    if (begin >= end) return;
    // Both lines are taken from the first value used: line2 + dx alone may point before file 2's line.
    line1 += begin;
    const std::uint16_t* partner = line2 + (begin + dx);
    const std::int32_t length = end - begin;
    if (!integerPath<C1>(a, true)) return overlapSpan<C1, S1, C2, S2>(line1, partner, 0, length, codec1, codec2, w);
    const IntegerWeights iw(a);
    for (std::int32_t x = 0; x < length; x += chunkLength) {
        const std::int32_t count = std::min(chunkLength, length - x);
        if (anyMarked<S1>(line1 + x, count) || anyMarked<S2>(partner + x, count))
            overlapSpan<C1, S1, C2, S2>(line1 + x, partner + x, 0, count, codec1, codec2, w);
        else
            overlapIntegerSpan<C1, S1, S2>(line1 + x, partner + x, count, codec1, iw);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// x86-64 guarantees only SSE2; AVX2 doubles the lanes where the CPU has it.
#define TAREL_AVX2_ENTRIES 1
#endif

template <RatoClass C1, bool S1, RatoClass C2, bool S2>
struct Entries {
    static void file1Only(std::uint16_t* line1, std::int32_t begin, std::int32_t end, const KernelArgs& a) {
        file1OnlyBody<C1, S1>(line1, begin, end, a);
    }
    static void overlap(std::uint16_t* line1, const std::uint16_t* line2, std::int32_t begin, std::int32_t end,
                        std::int32_t dx, const KernelArgs& a) {
        overlapBody<C1, S1, C2, S2>(line1, line2, begin, end, dx, a);
    }
#ifdef TAREL_AVX2_ENTRIES
    [[gnu::target("avx2")]] static void file1OnlyAvx2(std::uint16_t* line1, std::int32_t begin, std::int32_t end,
                                                       const KernelArgs& a) {
        file1OnlyBody<C1, S1>(line1, begin, end, a);
    }
    [[gnu::target("avx2")]] static void overlapAvx2(std::uint16_t* line1, const std::uint16_t* line2,
                                                     std::int32_t begin, std::int32_t end, std::int32_t dx,
                                                     const KernelArgs& a) {
        overlapBody<C1, S1, C2, S2>(line1, line2, begin, end, dx, a);
    }
#endif

    static LineKernel pick([[maybe_unused]] bool wide) {
#ifdef TAREL_AVX2_ENTRIES
        if (wide) return LineKernel{&file1OnlyAvx2, &overlapAvx2};
#endif
        return LineKernel{&file1Only, &overlap};
    }
};

template <RatoClass C1, bool S1, RatoClass C2>
LineKernel kernelFor(bool s2, bool wide) {
    return s2 ? Entries<C1, S1, C2, true>::pick(wide) : Entries<C1, S1, C2, false>::pick(wide);
}

template <RatoClass C1, bool S1>
LineKernel kernelFor(RatoClass c2, bool s2, bool wide) {
    switch (c2) {
        case RatoClass::RatioOne: return kernelFor<C1, S1, RatoClass::RatioOne>(s2, wide);
        case RatoClass::PowerOfTwo: return kernelFor<C1, S1, RatoClass::PowerOfTwo>(s2, wide);
        case RatoClass::General: break;
    }
    return kernelFor<C1, S1, RatoClass::General>(s2, wide);
}

template <RatoClass C1>
LineKernel kernelFor(bool s1, RatoClass c2, bool s2, bool wide) {
    return s1 ? kernelFor<C1, true>(c2, s2, wide) : kernelFor<C1, false>(c2, s2, wide);
}

bool wideVectorsAvailable() {
#ifdef TAREL_AVX2_ENTRIES
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

LineKernel chooseLineKernel(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2, KernelSet set) {
    const bool wide = set == KernelSet::Fastest && wideVectorsAvailable();
    const bool s1 = codec1.pixelSwap;
    switch (codec1.ratoClass) {
        case RatoClass::RatioOne: return kernelFor<RatoClass::RatioOne>(s1, codec2.ratoClass, codec2.pixelSwap, wide);
        case RatoClass::PowerOfTwo:
            return kernelFor<RatoClass::PowerOfTwo>(s1, codec2.ratoClass, codec2.pixelSwap, wide);
        case RatoClass::General: break;
    }
    return kernelFor<RatoClass::General>(s1, codec2.ratoClass, codec2.pixelSwap, wide);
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
    // Without a shared column no pixel of file 2 is used, so none of its lines is read.
    const bool columnsMeet = bands.columnBegin < bands.columnEnd;
    for (std::int32_t z = 0; z < lines; ++z) {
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
