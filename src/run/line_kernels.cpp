#include "run/line_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "run/kernel_entries.hpp"

namespace tarel {

using raxis::RatoClass;

OverlapBands overlapBands(std::int32_t w1, std::int32_t h1, std::int32_t w2, std::int32_t h2, std::int32_t dx,
                          std::int32_t dz) {
    auto band = [](std::int64_t size1, std::int64_t size2, std::int64_t shift, std::int32_t& begin, std::int32_t& end) {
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

using raxis::decodeLane;
using raxis::dividesLane;
using raxis::encodeIntegerLane;
using raxis::encodeLane;
using raxis::LaneCodec;
using raxis::largestUnmarked;
using raxis::toHostOrder;

// Kernel bodies are inlined into each entry below, so that every entry is compiled whole
// for its instruction set. Each is made for one pair of codecs: Class1 and Class2 are the
// rato classes of file 1 and file 2, Swap1 and Swap2 say that a file's pixels are stored in
// the other byte order than the host's.

// Integer coefficients and pad of these sizes make every sum of unmarked values (at most
// 32767 each) an integer below 2^31 in magnitude, which double arithmetic computes
// exactly; int32 lanes then give the same sums at twice the width.
constexpr double largestIntegerCoefficient = 16384.0;
constexpr double largestIntegerPad = 536870912.0;

// Whole and within the bound; NaN fails both comparisons.
inline bool integerWithin(double v, double bound) { return v == std::trunc(v) && std::fabs(v) <= bound; }

// Lines are taken in chunks of this many values: a chunk without any marked value takes
// the integer lanes, any other the double ones (and so does a clean chunk of a General
// file 1 where some sum needs the dividing marked step). Marked values gather in spots, so most
// chunks are clean and the choice per chunk is well predicted.
constexpr std::int32_t chunkLength = 128;

struct Weights {
    double c1, c2, pad;
};

struct IntegerWeights {
    std::int32_t c1, c2, pad;
};

// The integer lanes' weights, or none when a weight they would use has no exact int32 form
// within the bounds above. A weight is converted only once it is proved to fit; without
// file 2, c2 is not used, so it is neither judged nor converted.
inline std::optional<IntegerWeights> integerWeights(const KernelArgs& a, bool withFile2) {
    if (!integerWithin(a.c1, largestIntegerCoefficient) || !integerWithin(a.pad, largestIntegerPad))
        return std::nullopt;
    if (withFile2 && !integerWithin(a.c2, largestIntegerCoefficient)) return std::nullopt;
    return IntegerWeights{static_cast<std::int32_t>(a.c1), withFile2 ? static_cast<std::int32_t>(a.c2) : 0,
                          static_cast<std::int32_t>(a.pad)};
}

template <RatoClass Class1, bool Swap1>
TAREL_INLINE void file1OnlySpan(std::uint16_t* __restrict line1, std::int32_t begin, std::int32_t end,
                                const LaneCodec& codec1, const Weights& w) {
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = decodeLane<Class1, Swap1>(line1[x], codec1);
        const double v = d1 * w.c1 + w.pad;
        line1[x] = encodeLane<Class1, Swap1>(v, codec1);
    }
}

// The integer spans return true when some sum needs a General encoder's dividing step;
// their chunk is then to be done again in double.
template <RatoClass Class1, bool Swap1>
TAREL_INLINE bool file1OnlyIntegerSpan(std::uint16_t* __restrict line1, std::int32_t count, const LaneCodec& codec1,
                                       const IntegerWeights& w) {
    std::uint32_t divides = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t v = toHostOrder<Swap1>(line1[i]) * w.c1 + w.pad;
        divides |= dividesLane<Class1>(v, codec1);
        line1[i] = encodeIntegerLane<Class1, Swap1>(v, codec1);
    }
    return divides != 0;
}

// File 1's values of a chunk, kept while a General file 1 tries the integer lanes on it.
// Every part is inlined into the entries (no lambdas), so each is compiled for the entry's
// instruction set.
template <RatoClass Class1>
struct SavedChunk {
    std::uint16_t values[Class1 == RatoClass::General ? chunkLength : 1];

    // A whole chunk is copied at its fixed size, which compiles to a few vector moves; a
    // copy of a count known only at run time starts a string move, slower at this size.
    TAREL_INLINE void save(const std::uint16_t* line1, std::int32_t count) {
        if constexpr (Class1 == RatoClass::General) {
            if (count == chunkLength)
                std::memcpy(values, line1, sizeof values);
            else
                std::copy_n(line1, count, values);
        }
    }
    TAREL_INLINE void restore(std::uint16_t* line1, std::int32_t count) const {
        if constexpr (Class1 == RatoClass::General) {
            if (count == chunkLength)
                std::memcpy(line1, values, sizeof values);
            else
                std::copy_n(values, count, line1);
        }
    }
};

template <RatoClass Class1, bool Swap1>
TAREL_INLINE void file1OnlyBody(std::uint16_t* line1, std::int32_t begin, std::int32_t end, const KernelArgs& a) {
    const LaneCodec codec1(a.codec1);
    const Weights w{a.c1, a.c2, a.pad};
    const std::optional<IntegerWeights> integer = integerWeights(a, false);
    if (!integer) return file1OnlySpan<Class1, Swap1>(line1, begin, end, codec1, w);
    const IntegerWeights iw = *integer;
    for (std::int32_t x = begin; x < end; x += chunkLength) {
        const std::int32_t count = std::min(chunkLength, end - x);
        std::uint16_t* chunk = line1 + x;
        if (!anyMarked<Swap1>(chunk, count)) {
            SavedChunk<Class1> saved;
            saved.save(chunk, count);
            if (!file1OnlyIntegerSpan<Class1, Swap1>(chunk, count, codec1, iw)) continue;
            saved.restore(chunk, count);
        }
        file1OnlySpan<Class1, Swap1>(chunk, 0, count, codec1, w);
    }
}

template <RatoClass Class1, bool Swap1, RatoClass Class2, bool Swap2>
TAREL_INLINE void overlapSpan(std::uint16_t* __restrict line1, const std::uint16_t* __restrict partner,
                              std::int32_t begin, std::int32_t end, const LaneCodec& codec1, const LaneCodec& codec2,
                              const Weights& w) {
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = decodeLane<Class1, Swap1>(line1[x], codec1);
        const double t1 = d1 * w.c1;
        const std::int32_t d2 = decodeLane<Class2, Swap2>(partner[x], codec2);
        const double v = (d2 * w.c2 + t1) + w.pad;
        line1[x] = encodeLane<Class1, Swap1>(v, codec1);
    }
}

// Weights under which no sum of unmarked values reaches 32000 (far enough below 32767.5
// for the sum's own rounding): no such sum takes the encoder's marked step. A NaN weight
// fails the comparison; a sum made NaN or infinite by an infinite weight saturates or
// stores 0, and needs no mark either.
inline bool sumsStayUnmarked(const KernelArgs& a) {
    return 32767.0 * (std::max(a.c1, 0.0) + std::max(a.c2, 0.0)) + a.pad <= 32000.0;
}

// The double lanes on a stretch without marked values under such weights: each value
// decodes as it stands and each sum is stored without the marked step, as the whole
// encoder would store it.
template <RatoClass Class1, bool Swap1, bool Swap2>
TAREL_INLINE void overlapUnmarkedSpan(std::uint16_t* __restrict line1, const std::uint16_t* __restrict partner,
                                      std::int32_t count, const LaneCodec& codec1, const Weights& w) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t d1 = toHostOrder<Swap1>(line1[i]);
        const double t1 = d1 * w.c1;
        const std::int32_t d2 = toHostOrder<Swap2>(partner[i]);
        const double v = (d2 * w.c2 + t1) + w.pad;
        const auto rounded = static_cast<std::int32_t>(raxis::clampedLane(v, codec1) + 0.5);
        line1[i] = raxis::encodeUnmarkedLane<Swap1>(rounded, codec1);
    }
}

template <RatoClass Class1, bool Swap1, bool Swap2>
TAREL_INLINE bool overlapIntegerSpan(std::uint16_t* __restrict line1, const std::uint16_t* __restrict partner,
                                     std::int32_t count, const LaneCodec& codec1, const IntegerWeights& w) {
    std::uint32_t divides = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t d1 = toHostOrder<Swap1>(line1[i]);
        const std::int32_t d2 = toHostOrder<Swap2>(partner[i]);
        const std::int32_t v = d2 * w.c2 + d1 * w.c1 + w.pad;
        divides |= dividesLane<Class1>(v, codec1);
        line1[i] = encodeIntegerLane<Class1, Swap1>(v, codec1);
    }
    return divides != 0;
}

// A dark frame taken off (c1 1, c2 -1, pad 0) on unmarked values: the sum d1 - d2 lies
// within +-32767, so every class encodes it as max(d1, d2) - d2, saturated from
// `saturatesAt` (largestValue, or never) on; all of it in 16-bit lanes, twice as many as
// the int32 ones take.
template <bool Swap1, bool Swap2>
TAREL_INLINE void overlapDarkSpan(std::uint16_t* __restrict line1, const std::uint16_t* __restrict partner,
                                  std::int32_t count, std::uint16_t saturatesAt) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint16_t d1 = toHostOrder<Swap1>(line1[i]);
        const std::uint16_t d2 = toHostOrder<Swap2>(partner[i]);
        const auto positive = static_cast<std::uint16_t>(std::max(d1, d2) - d2);
        line1[i] = toHostOrder<Swap1>(positive >= saturatesAt ? raxis::saturatedValue : positive);
    }
}

template <RatoClass Class1, bool Swap1, RatoClass Class2, bool Swap2>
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
    const std::optional<IntegerWeights> integer = integerWeights(a, true);
    if (!integer) {
        if (!sumsStayUnmarked(a))
            return overlapSpan<Class1, Swap1, Class2, Swap2>(line1, partner, 0, length, codec1, codec2, w);
        for (std::int32_t x = 0; x < length; x += chunkLength) {
            const std::int32_t count = std::min(chunkLength, length - x);
            if (!anyMarked<Swap1>(line1 + x, count) && !anyMarked<Swap2>(partner + x, count))
                overlapUnmarkedSpan<Class1, Swap1, Swap2>(line1 + x, partner + x, count, codec1, w);
            else
                overlapSpan<Class1, Swap1, Class2, Swap2>(line1 + x, partner + x, 0, count, codec1, codec2, w);
        }
        return;
    }
    const IntegerWeights iw = *integer;
    const bool dark = iw.c1 == 1 && iw.c2 == -1 && iw.pad == 0;
    const auto saturatesAt = static_cast<std::uint16_t>(std::min(codec1.largestValue, largestUnmarked + 1));
    for (std::int32_t x = 0; x < length; x += chunkLength) {
        const std::int32_t count = std::min(chunkLength, length - x);
        std::uint16_t* chunk = line1 + x;
        const std::uint16_t* partnerChunk = partner + x;
        if (!anyMarked<Swap1>(chunk, count) && !anyMarked<Swap2>(partnerChunk, count)) {
            if (dark) {
                overlapDarkSpan<Swap1, Swap2>(chunk, partnerChunk, count, saturatesAt);
                continue;
            }
            SavedChunk<Class1> saved;
            saved.save(chunk, count);
            if (!overlapIntegerSpan<Class1, Swap1, Swap2>(chunk, partnerChunk, count, codec1, iw)) continue;
            saved.restore(chunk, count);
        }
        overlapSpan<Class1, Swap1, Class2, Swap2>(chunk, partnerChunk, 0, count, codec1, codec2, w);
    }
}

template <RatoClass Class1, bool Swap1, RatoClass Class2, bool Swap2>
struct Entries {
    static void file1Only(std::uint16_t* line1, std::int32_t begin, std::int32_t end, const KernelArgs& a) {
        file1OnlyBody<Class1, Swap1>(line1, begin, end, a);
    }
    static void overlap(std::uint16_t* line1, const std::uint16_t* line2, std::int32_t begin, std::int32_t end,
                        std::int32_t dx, const KernelArgs& a) {
        overlapBody<Class1, Swap1, Class2, Swap2>(line1, line2, begin, end, dx, a);
    }
#ifdef TAREL_X86_ENTRIES
    TAREL_AVX2 static void file1OnlyAvx2(std::uint16_t* line1, std::int32_t begin, std::int32_t end,
                                         const KernelArgs& a) {
        file1OnlyBody<Class1, Swap1>(line1, begin, end, a);
    }
    TAREL_AVX2 static void overlapAvx2(std::uint16_t* line1, const std::uint16_t* line2, std::int32_t begin,
                                       std::int32_t end, std::int32_t dx, const KernelArgs& a) {
        overlapBody<Class1, Swap1, Class2, Swap2>(line1, line2, begin, end, dx, a);
    }
    TAREL_AVX512 static void file1OnlyAvx512(std::uint16_t* line1, std::int32_t begin, std::int32_t end,
                                             const KernelArgs& a) {
        file1OnlyBody<Class1, Swap1>(line1, begin, end, a);
    }
    TAREL_AVX512 static void overlapAvx512(std::uint16_t* line1, const std::uint16_t* line2, std::int32_t begin,
                                           std::int32_t end, std::int32_t dx, const KernelArgs& a) {
        overlapBody<Class1, Swap1, Class2, Swap2>(line1, line2, begin, end, dx, a);
    }
#endif

    static LineKernel ofSet(KernelSet set) {
        switch (set) {
            case KernelSet::Baseline: return LineKernel{&file1Only, &overlap};
#ifdef TAREL_X86_ENTRIES
            case KernelSet::Avx2: return LineKernel{&file1OnlyAvx2, &overlapAvx2};
            case KernelSet::Avx512: return LineKernel{&file1OnlyAvx512, &overlapAvx512};
#else
            case KernelSet::Avx2:
            case KernelSet::Avx512: break;
#endif
        }
        return LineKernel{nullptr, nullptr};
    }
};

template <RatoClass Class1, bool Swap1, RatoClass Class2>
LineKernel kernelFor(bool swap2, KernelSet set) {
    return swap2 ? Entries<Class1, Swap1, Class2, true>::ofSet(set) : Entries<Class1, Swap1, Class2, false>::ofSet(set);
}

template <RatoClass Class1, bool Swap1>
LineKernel kernelFor(RatoClass class2, bool swap2, KernelSet set) {
    switch (class2) {
        case RatoClass::RatioOne: return kernelFor<Class1, Swap1, RatoClass::RatioOne>(swap2, set);
        case RatoClass::PowerOfTwo: return kernelFor<Class1, Swap1, RatoClass::PowerOfTwo>(swap2, set);
        case RatoClass::General: break;
    }
    return kernelFor<Class1, Swap1, RatoClass::General>(swap2, set);
}

template <RatoClass Class1>
LineKernel kernelFor(bool swap1, RatoClass class2, bool swap2, KernelSet set) {
    return swap1 ? kernelFor<Class1, true>(class2, swap2, set) : kernelFor<Class1, false>(class2, swap2, set);
}

// The set's entries for both codecs, whether or not this CPU runs them.
LineKernel entriesOf(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2, KernelSet set) {
    const bool swap1 = codec1.pixelSwap;
    switch (codec1.ratoClass) {
        case RatoClass::RatioOne: return kernelFor<RatoClass::RatioOne>(swap1, codec2.ratoClass, codec2.pixelSwap, set);
        case RatoClass::PowerOfTwo:
            return kernelFor<RatoClass::PowerOfTwo>(swap1, codec2.ratoClass, codec2.pixelSwap, set);
        case RatoClass::General: break;
    }
    return kernelFor<RatoClass::General>(swap1, codec2.ratoClass, codec2.pixelSwap, set);
}

}  // namespace

const char* kernelSetName(KernelSet set) {
    switch (set) {
        case KernelSet::Baseline: return "baseline";
        case KernelSet::Avx2: return "avx2";
        case KernelSet::Avx512: return "avx512";
    }
    return "unknown";
}

bool kernelSetRuns(KernelSet set) {
    switch (set) {
        case KernelSet::Baseline: return true;
#ifdef TAREL_X86_ENTRIES
        // These also check that the OS saves the wider registers.
        case KernelSet::Avx2: return __builtin_cpu_supports("avx2");
        case KernelSet::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#else
        case KernelSet::Avx2:
        case KernelSet::Avx512: break;
#endif
    }
    return false;
}

KernelSet widestKernelSet() {
    KernelSet widest = KernelSet::Baseline;
    for (KernelSet set : allKernelSets)
        if (kernelSetRuns(set)) widest = set;
    return widest;
}

LineKernel chooseLineKernel(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2) {
    return entriesOf(codec1, codec2, widestKernelSet());
}

LineKernel chooseLineKernel(const raxis::PixelCodec& codec1, const raxis::PixelCodec& codec2, KernelSet set) {
    if (!kernelSetRuns(set)) return LineKernel{nullptr, nullptr};
    return entriesOf(codec1, codec2, set);
}

}  // namespace tarel
