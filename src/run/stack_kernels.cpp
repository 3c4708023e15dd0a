#include "run/stack_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "run/kernel_entries.hpp"

namespace tarel {

using raxis::RatoClass;

std::vector<Comparator> medianNetwork(std::size_t count) {
    // The network for the next power of two, the rows past `count` standing for values above
    // every other: a step that meets one of them never moves anything, so it is left out.
    std::size_t size = 1;
    while (size < count) size *= 2;
    std::vector<Comparator> network;
    for (std::size_t p = 1; p < size; p *= 2)
        for (std::size_t k = p; k >= 1; k /= 2)
            for (std::size_t j = k % p; j + k < size; j += 2 * k)
                for (std::size_t i = 0; i < k && i + j + k < size; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < count)
                        network.push_back({static_cast<std::uint32_t>(i + j), static_cast<std::uint32_t>(i + j + k)});
    // From the last step back: a step counts when it writes a row that a later counted step,
    // or the result, reads.
    std::vector<bool> needed(count, false);
    if (count > 0) needed[count / 2] = needed[(count - 1) / 2] = true;
    std::vector<Comparator> kept;
    for (auto step = network.rbegin(); step != network.rend(); ++step) {
        if (!needed[step->low] && !needed[step->high]) continue;
        needed[step->low] = needed[step->high] = true;
        kept.push_back(*step);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

namespace {

using raxis::decodeLane;
using raxis::encodeLane;
using raxis::LaneCodec;
using raxis::toHostOrder;

// Sums of more frames than this could leave int32 even with unmarked values (at most 32767).
constexpr std::size_t mostFramesSummedWhole = 65536;

// ---- Any chunk: each value decoded by its input's codec --------------------------------

// What is done with each input's decoded values of a chunk: stored in a row; set as or added
// to a sum in double; or kept where smaller or larger.
enum class Take { Store, Set, Add, Min, Max };

template <Take T, RatoClass Class, bool Swap>
TAREL_INLINE void takeSpan(const std::uint16_t* __restrict in, std::int32_t count, const LaneCodec& codec,
                           std::int32_t* __restrict row, double* __restrict sum) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t v = decodeLane<Class, Swap>(in[i], codec);
        if constexpr (T == Take::Store)
            row[i] = v;
        else if constexpr (T == Take::Set)
            sum[i] = v;
        else if constexpr (T == Take::Add)
            sum[i] += v;
        else if constexpr (T == Take::Min)
            row[i] = std::min(row[i], v);
        else
            row[i] = std::max(row[i], v);
    }
}

template <Take T, RatoClass Class>
TAREL_INLINE void takeSpan(const std::uint16_t* in, std::int32_t count, const raxis::PixelCodec& codec,
                           std::int32_t* row, double* sum) {
    const LaneCodec lane(codec);
    if (codec.pixelSwap)
        takeSpan<T, Class, true>(in, count, lane, row, sum);
    else
        takeSpan<T, Class, false>(in, count, lane, row, sum);
}

template <Take T>
TAREL_INLINE void takeSpan(const std::uint16_t* in, std::int32_t count, const raxis::PixelCodec& codec,
                           std::int32_t* row, double* sum) {
    switch (codec.ratoClass) {
        case RatoClass::RatioOne: return takeSpan<T, RatoClass::RatioOne>(in, count, codec, row, sum);
        case RatoClass::PowerOfTwo: return takeSpan<T, RatoClass::PowerOfTwo>(in, count, codec, row, sum);
        case RatoClass::General: break;
    }
    takeSpan<T, RatoClass::General>(in, count, codec, row, sum);
}

TAREL_INLINE void toDouble(const std::int32_t* __restrict row, std::int32_t count, double* __restrict value) {
    for (std::int32_t i = 0; i < count; ++i) value[i] = row[i];
}

// Every partial sum of intensities (below 2^31 each) over fewer than 2^22 frames is a whole
// number below 2^53, which double holds exactly in any order.
TAREL_INLINE void sumOf(const StackLine& line, std::int32_t x, std::int32_t count, double* sum) {
    takeSpan<Take::Set>(line.lines[0] + x, count, line.codecs[0], nullptr, sum);
    for (std::size_t k = 1; k < line.lines.size(); ++k)
        takeSpan<Take::Add>(line.lines[k] + x, count, line.codecs[k], nullptr, sum);
}

template <Take T>
TAREL_INLINE void extremeOf(const StackLine& line, std::int32_t x, std::int32_t count, std::int32_t* whole) {
    takeSpan<Take::Store>(line.lines[0] + x, count, line.codecs[0], whole, nullptr);
    for (std::size_t k = 1; k < line.lines.size(); ++k)
        takeSpan<T>(line.lines[k] + x, count, line.codecs[k], whole, nullptr);
}

// Every input's values of the chunk, row k at rows + k × stackChunk.
TAREL_INLINE void storeRows(const StackLine& line, std::int32_t x, std::int32_t count) {
    for (std::size_t k = 0; k < line.lines.size(); ++k)
        takeSpan<Take::Store>(line.lines[k] + x, count, line.codecs[k], line.rows + k * stackChunk, nullptr);
}

// Selects, not std::min and std::max: GCC makes those of int16 a branch, which no loop of
// them vectorises past.
template <class T>
TAREL_INLINE void exchange(T* __restrict low, T* __restrict high, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const T a = low[i];
        const T b = high[i];
        low[i] = a < b ? a : b;
        high[i] = a < b ? b : a;
    }
}

// The network run over rows of T: the middle row, or the mean of the middle two in `value`.
template <class T>
TAREL_INLINE bool middleOf(const StackLine& line, T* rows, std::int32_t count, std::int32_t* __restrict whole,
                           double* __restrict value) {
    for (const Comparator& step : line.network)
        exchange(rows + step.low * stackChunk, rows + step.high * stackChunk, count);
    const std::size_t n = line.lines.size();
    const T* __restrict lower = rows + (n - 1) / 2 * stackChunk;
    const T* __restrict upper = rows + n / 2 * stackChunk;
    if (n % 2 == 1) {
        for (std::int32_t i = 0; i < count; ++i) whole[i] = upper[i];
        return true;
    }
    for (std::int32_t i = 0; i < count; ++i)
        value[i] = (static_cast<double>(lower[i]) + static_cast<double>(upper[i])) * 0.5;
    return false;
}

TAREL_INLINE void clippedMeanOf(const StackLine& line, std::int32_t x, std::int32_t count, double* __restrict value) {
    storeRows(line, x, count);
    const std::size_t n = line.lines.size();
    const double frames = static_cast<double>(n);
    double mean[stackChunk];
    double bound[stackChunk];
    double kept[stackChunk];
    double counted[stackChunk];
    for (std::int32_t i = 0; i < count; ++i) mean[i] = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t* __restrict row = line.rows + k * stackChunk;
        for (std::int32_t i = 0; i < count; ++i) mean[i] += row[i];
    }
    for (std::int32_t i = 0; i < count; ++i) {
        mean[i] /= frames;
        bound[i] = 0.0;
        kept[i] = 0.0;
        counted[i] = 0.0;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t* __restrict row = line.rows + k * stackChunk;
        for (std::int32_t i = 0; i < count; ++i) {
            const double d = row[i] - mean[i];
            bound[i] += d * d;
        }
    }
    for (std::int32_t i = 0; i < count; ++i) bound[i] = line.clip * std::sqrt(bound[i] / frames);
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t* __restrict row = line.rows + k * stackChunk;
        for (std::int32_t i = 0; i < count; ++i) {
            const double v = row[i];
            const bool keep = std::fabs(v - mean[i]) <= bound[i];
            kept[i] += keep ? v : 0.0;
            counted[i] += keep ? 1.0 : 0.0;
        }
    }
    for (std::int32_t i = 0; i < count; ++i) value[i] = counted[i] > 0.0 ? kept[i] / counted[i] : mean[i];
}

// ---- Clean chunks: no input's values carry the mark -----------------------------------
//
// Every value is then its own intensity, 0 to 32767, in every class, taken as it stands, in
// int16 lanes or, for sums, int32 ones: two to four times as many as double's. Marks are rare,
// so each chunk is first taken as clean, its values' bits gathered on the way; one that turns
// out to hold a mark is taken again as any chunk is.

inline bool clean(std::uint16_t bits) { return (bits & raxis::overflowMark) == 0; }

// Two clean values sum to at most 65534, which 16 bits hold: pairs are added in 16-bit lanes
// before they join the sum.
template <bool SwapA, bool SwapB, bool First>
TAREL_INLINE std::uint16_t addPair(const std::uint16_t* __restrict a, const std::uint16_t* __restrict b,
                                   std::int32_t count, std::int32_t* __restrict sum) {
    std::uint16_t bits = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint16_t va = toHostOrder<SwapA>(a[i]);
        const std::uint16_t vb = toHostOrder<SwapB>(b[i]);
        bits |= static_cast<std::uint16_t>(va | vb);
        const auto pair = static_cast<std::uint16_t>(va + vb);
        sum[i] = (First ? 0 : sum[i]) + pair;
    }
    return bits;
}

template <bool Swap, bool First>
TAREL_INLINE std::uint16_t addOne(const std::uint16_t* __restrict in, std::int32_t count,
                                  std::int32_t* __restrict sum) {
    std::uint16_t bits = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint16_t v = toHostOrder<Swap>(in[i]);
        bits |= v;
        sum[i] = (First ? 0 : sum[i]) + v;
    }
    return bits;
}

template <bool First>
TAREL_INLINE std::uint16_t addPair(const StackLine& line, std::size_t k, std::int32_t x, std::int32_t count,
                                   std::int32_t* sum) {
    const std::uint16_t* a = line.lines[k] + x;
    const std::uint16_t* b = line.lines[k + 1] + x;
    const bool swapA = line.codecs[k].pixelSwap;
    const bool swapB = line.codecs[k + 1].pixelSwap;
    if (swapA)
        return swapB ? addPair<true, true, First>(a, b, count, sum) : addPair<true, false, First>(a, b, count, sum);
    return swapB ? addPair<false, true, First>(a, b, count, sum) : addPair<false, false, First>(a, b, count, sum);
}

// The sum in int32, and whether the chunk was clean.
TAREL_INLINE bool cleanSum(const StackLine& line, std::int32_t x, std::int32_t count, std::int32_t* sum) {
    const std::size_t n = line.lines.size();
    std::uint16_t bits = 0;
    std::size_t k = 0;
    if (n >= 2) {
        bits |= addPair<true>(line, 0, x, count, sum);
        for (k = 2; k + 1 < n; k += 2) bits |= addPair<false>(line, k, x, count, sum);
    }
    if (k < n) {
        const std::uint16_t* in = line.lines[k] + x;
        const bool first = k == 0;
        if (line.codecs[k].pixelSwap)
            bits |= first ? addOne<true, true>(in, count, sum) : addOne<true, false>(in, count, sum);
        else
            bits |= first ? addOne<false, true>(in, count, sum) : addOne<false, false>(in, count, sum);
    }
    return clean(bits);
}

// What is done with a clean chunk's values in int16 lanes: stored, or kept where smaller or
// larger (selects: GCC makes std::min of int16 a branch, which no loop of it vectorises past).
enum class Keep { Store, Min, Max };

template <Keep K, bool Swap>
TAREL_INLINE std::uint16_t keepSpan(const std::uint16_t* __restrict in, std::int32_t count,
                                    std::int16_t* __restrict row) {
    std::uint16_t bits = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint16_t stored = toHostOrder<Swap>(in[i]);
        bits |= stored;
        const auto v = static_cast<std::int16_t>(stored);
        const std::int16_t kept = row[i];
        if constexpr (K == Keep::Store)
            row[i] = v;
        else if constexpr (K == Keep::Min)
            row[i] = v < kept ? v : kept;
        else
            row[i] = v < kept ? kept : v;
    }
    return bits;
}

template <Keep K>
TAREL_INLINE std::uint16_t keepSpan(const std::uint16_t* in, std::int32_t count, const raxis::PixelCodec& codec,
                                    std::int16_t* row) {
    return codec.pixelSwap ? keepSpan<K, true>(in, count, row) : keepSpan<K, false>(in, count, row);
}

// The smallest or largest value in `whole`, and whether the chunk was clean.
template <Keep K>
TAREL_INLINE bool cleanExtreme(const StackLine& line, std::int32_t x, std::int32_t count,
                               std::int32_t* __restrict whole) {
    std::int16_t* __restrict row = line.shortRows;
    std::uint16_t bits = keepSpan<Keep::Store>(line.lines[0] + x, count, line.codecs[0], row);
    for (std::size_t k = 1; k < line.lines.size(); ++k)
        bits |= keepSpan<K>(line.lines[k] + x, count, line.codecs[k], row);
    if (!clean(bits)) return false;
    for (std::int32_t i = 0; i < count; ++i) whole[i] = row[i];
    return true;
}

// Every input's values in shortRows, and whether the chunk was clean.
TAREL_INLINE bool cleanRows(const StackLine& line, std::int32_t x, std::int32_t count) {
    std::uint16_t bits = 0;
    for (std::size_t k = 0; k < line.lines.size(); ++k)
        bits |= keepSpan<Keep::Store>(line.lines[k] + x, count, line.codecs[k], line.shortRows + k * stackChunk);
    return clean(bits);
}

// ---- Encoding ----------------------------------------------------------------------------

// The encoder's marked step begins at 32767.5: a chunk whose values all lie below it is
// stored by the unmarked steps alone (clamp, round, 0 below zero, saturation), which give
// the same values there; NaN fails the comparison and takes the whole encoder.
constexpr double firstMarked = 32767.5;

template <RatoClass Class, bool Swap>
TAREL_INLINE void encodeSpan(const double* __restrict value, std::int32_t count, double scale, double pad,
                             const LaneCodec& codec, std::uint16_t* __restrict out) {
    double x[stackChunk];
    std::uint32_t beyond = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        x[i] = value[i] * scale + pad;
        beyond |= static_cast<std::uint32_t>(!(x[i] < firstMarked));
    }
    if (beyond == 0) {
        for (std::int32_t i = 0; i < count; ++i)
            out[i] = raxis::encodeUnmarkedLane<Swap>(static_cast<std::int32_t>(raxis::clampedLane(x[i], codec) + 0.5),
                                                     codec);
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) out[i] = encodeLane<Class, Swap>(x[i], codec);
}

// Whole-number results plus the pad, by the encoder on exact integers; false, with nothing
// to rely on in `out`, when a General encoder's dividing marked step is needed.
template <RatoClass Class, bool Swap>
TAREL_INLINE bool encodeWholeSpan(const std::int32_t* __restrict whole, std::int32_t count, std::int32_t pad,
                                  const LaneCodec& codec, std::uint16_t* __restrict out) {
    std::uint32_t divides = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t v = whole[i] + pad;
        divides |= raxis::dividesLane<Class>(v, codec);
        out[i] = raxis::encodeIntegerLane<Class, Swap>(v, codec);
    }
    return divides == 0;
}

// The mean of 2^shift clean values plus the pad, x = sum / 2^shift + pad, is exact in double
// (the sum below 2^31, at most 16 bits of fraction), and so is every step the encoder takes
// below its marked one (x < 32767.5): rounding half up is (sum + pad·2^shift + 2^(shift−1))
// >> shift, 0 from zero down; saturation is x ≥ the codec's largest value, which only a
// codec whose largest value is 32767 reaches here (rato 1, or a rato so near 1 that 32767 ×
// rato rounds to 32767). False, with nothing to rely on in `out`, where some x needs the
// marked step.
template <bool Swap>
TAREL_INLINE bool encodeMeanSpan(const std::int32_t* __restrict sum, std::int32_t count, std::int32_t padShifted,
                                 unsigned shift, std::int32_t largestValue, std::uint16_t* __restrict out) {
    const std::int32_t half = shift == 0 ? 0 : std::int32_t{1} << (shift - 1);
    // Beyond every sum where the largest value lies past the unmarked ones.
    const std::int32_t saturatesAt =
        largestValue <= raxis::largestUnmarked ? largestValue << shift : std::numeric_limits<std::int32_t>::max();
    std::uint32_t marked = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t scaled = sum[i] + padShifted;
        const std::int32_t rounded = (scaled + half) >> shift;
        marked |= static_cast<std::uint32_t>(rounded > raxis::largestUnmarked);
        std::int32_t value = rounded > 0 ? rounded : 0;
        value = scaled >= saturatesAt ? raxis::saturatedValue : value;
        out[i] = toHostOrder<Swap>(static_cast<std::uint16_t>(value));
    }
    return marked == 0;
}

// What every chunk of a line shares.
struct LineSetting {
    LaneCodec output;
    double frames;
    double inverseFrames;     // 1 / frames where that is exact (a power of two), else 0
    bool wholeSums;           // clean sums stay within int32
    bool wholeEncoding;       // whole-number results are stored by the integer encoder
    bool wholeMeans;          // clean means are stored by encodeMeanSpan
    unsigned meanShift;       // frames = 2^meanShift
    std::int32_t padShifted;  // pad × frames
};

TAREL_INLINE void meanOf(const LineSetting& setting, double* __restrict value, std::int32_t count) {
    // x × 2^-k is x / 2^k exactly.
    if (setting.inverseFrames != 0.0)
        for (std::int32_t i = 0; i < count; ++i) value[i] *= setting.inverseFrames;
    else
        for (std::int32_t i = 0; i < count; ++i) value[i] /= setting.frames;
}

// What a chunk's operation gave: whole numbers, a clean sum to take the mean of, or values.
enum class Result { Values, Whole, CleanSum };

template <RatoClass Class, bool Swap>
TAREL_INLINE void storeChunk(const StackLine& line, const LineSetting& setting, Result result,
                             const std::int32_t* whole, double* value, std::int32_t count, std::uint16_t* out) {
    if (result == Result::CleanSum) {
        if (setting.wholeMeans &&
            encodeMeanSpan<Swap>(whole, count, setting.padShifted, setting.meanShift, setting.output.largestValue, out))
            return;
        toDouble(whole, count, value);
        meanOf(setting, value, count);
    } else if (result == Result::Whole) {
        if (setting.wholeEncoding &&
            encodeWholeSpan<Class, Swap>(whole, count, static_cast<std::int32_t>(line.pad), setting.output, out))
            return;
        toDouble(whole, count, value);
    }
    encodeSpan<Class, Swap>(value, count, line.scale, line.pad, setting.output, out);
}

template <RatoClass Class>
TAREL_INLINE void storeChunk(const StackLine& line, const LineSetting& setting, Result result,
                             const std::int32_t* whole, double* value, std::int32_t count, std::uint16_t* out) {
    if (line.output.pixelSwap)
        storeChunk<Class, true>(line, setting, result, whole, value, count, out);
    else
        storeChunk<Class, false>(line, setting, result, whole, value, count, out);
}

TAREL_INLINE void storeChunk(const StackLine& line, const LineSetting& setting, Result result,
                             const std::int32_t* whole, double* value, std::int32_t count, std::uint16_t* out) {
    switch (line.output.ratoClass) {
        case RatoClass::RatioOne:
            return storeChunk<RatoClass::RatioOne>(line, setting, result, whole, value, count, out);
        case RatoClass::PowerOfTwo:
            return storeChunk<RatoClass::PowerOfTwo>(line, setting, result, whole, value, count, out);
        case RatoClass::General: break;
    }
    storeChunk<RatoClass::General>(line, setting, result, whole, value, count, out);
}

// ---- A line --------------------------------------------------------------------------

TAREL_INLINE void stackChunkAt(const StackLine& line, const LineSetting& setting, std::int32_t x, std::int32_t count) {
    std::int32_t whole[stackChunk];
    double value[stackChunk];
    Result result = Result::Whole;
    switch (line.op) {
        case StackOp::Sum:
        case StackOp::Mean:
            if (line.op == StackOp::Mean && line.clip > 0.0) {
                clippedMeanOf(line, x, count, value);
                result = Result::Values;
            } else if (setting.wholeSums && cleanSum(line, x, count, whole)) {
                result = line.op == StackOp::Sum ? Result::Whole : Result::CleanSum;
            } else {
                sumOf(line, x, count, value);
                if (line.op == StackOp::Mean) meanOf(setting, value, count);
                result = Result::Values;
            }
            break;
        case StackOp::Median: {
            const bool wholeMiddle = cleanRows(line, x, count)
                                         ? middleOf(line, line.shortRows, count, whole, value)
                                         : (storeRows(line, x, count), middleOf(line, line.rows, count, whole, value));
            result = wholeMiddle ? Result::Whole : Result::Values;
            break;
        }
        case StackOp::Minimum:
            if (!cleanExtreme<Keep::Min>(line, x, count, whole)) extremeOf<Take::Min>(line, x, count, whole);
            break;
        // StackOp::Maximum; an arm for every value, so that none leaves the result unset.
        default:
            if (!cleanExtreme<Keep::Max>(line, x, count, whole)) extremeOf<Take::Max>(line, x, count, whole);
            break;
    }
    storeChunk(line, setting, result, whole, value, count, line.out + x);
}

// The inputs' lines are taken a chunk of each in turn, too short a stretch of any one for the
// processor to see it coming: each chunk is asked for this far ahead.
constexpr std::int32_t prefetchAhead = 2 * stackChunk;

TAREL_INLINE void stackBody(const StackLine& line) {
    const std::size_t n = line.lines.size();
    LineSetting setting{
        LaneCodec(line.output), static_cast<double>(n), 0.0, n <= mostFramesSummedWhole, false, false, 0, 0};
    if ((n & (n - 1)) == 0) setting.inverseFrames = 1.0 / setting.frames;
    // The largest whole result, plus the pad, must stay within int32: a clean sum's, or any
    // one intensity's (below 2^30) for the other operations.
    const double largestWhole = line.op == StackOp::Sum ? 32767.0 * setting.frames : 1073741824.0;
    setting.wholeEncoding = line.scale == 1.0 && largestWhole + line.pad <= 2147483647.0;
    // A mean by shifts: 2^k frames, and every clean sum plus pad × 2^k (and the half) within int32.
    if (setting.inverseFrames != 0.0 && line.scale == 1.0 &&
        setting.frames * (32767.0 + std::fabs(line.pad) + 1.0) <= 2147483647.0) {
        setting.wholeMeans = true;
        while ((std::size_t{1} << setting.meanShift) < n) ++setting.meanShift;
        setting.padShifted = static_cast<std::int32_t>(line.pad * setting.frames);
    }
    std::int32_t x = 0;
    for (; x + stackChunk <= line.width; x += stackChunk) {
        if (x + prefetchAhead < line.width)
            for (const std::uint16_t* in : line.lines)
                for (std::int32_t at = 0; at < stackChunk; at += 32) __builtin_prefetch(in + x + prefetchAhead + at);
        // A whole chunk's count is known here, so that its loops are compiled for it.
        stackChunkAt(line, setting, x, stackChunk);
    }
    if (x < line.width) stackChunkAt(line, setting, x, line.width - x);
}

void stackBaseline(const StackLine& line) { stackBody(line); }
#ifdef TAREL_X86_ENTRIES
TAREL_AVX2 void stackAvx2(const StackLine& line) { stackBody(line); }
TAREL_AVX512 void stackAvx512(const StackLine& line) { stackBody(line); }
#endif

}  // namespace

StackKernel chooseStackKernel(KernelSet set) {
    if (!kernelSetRuns(set)) return nullptr;
    switch (set) {
        case KernelSet::Baseline: return &stackBaseline;
#ifdef TAREL_X86_ENTRIES
        case KernelSet::Avx2: return &stackAvx2;
        case KernelSet::Avx512: return &stackAvx512;
#else
        case KernelSet::Avx2:
        case KernelSet::Avx512: break;
#endif
    }
    return nullptr;
}

StackKernel chooseStackKernel() { return chooseStackKernel(widestKernelSet()); }

}  // namespace tarel
