// The line kernels are specialised and tuned for speed; every one of them must give,
// bit for bit, the line that the codec's own per-pixel decode and encode give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "raxis/pixel_codec.hpp"
#include "run/line_kernels.hpp"

namespace {

using raxis::PixelCodec;
using Line = std::vector<std::uint16_t>;

std::vector<PixelCodec> allCodecs() {
    // RatioOne, PowerOfTwo at both ends of its shifts and between, and General ratos with
    // and without exact halves in m * rato.
    const float ratos[] = {1.0f, 2.0f, 8.0f, 32768.0f, 1.5f, 1.1f};
    std::vector<PixelCodec> codecs;
    for (float rato : ratos) {
        for (bool swap : {false, true}) {
            const auto codec = raxis::choosePixelCodec(rato, swap);
            if (!codec)
                ADD_FAILURE() << "rato " << rato << " refused";
            else
                codecs.push_back(*codec);
        }
    }
    return codecs;
}

std::string describe(const PixelCodec& c) {
    return "rato " + std::to_string(c.rato) + (c.pixelSwap ? " swapped" : " native");
}

// How marked values lie along a line. The kernels may take a faster path over stretches
// without any, so lines come with marks everywhere, nowhere, and in a few spots.
enum class Marks { Everywhere, Nowhere, InSpots };

// Stored values in the byte order of `swap`: edge values of the codec, unmarked, marked
// and any 16 bits, as `marks` says.
Line storedValues(std::size_t count, std::mt19937& rng, Marks marks, bool swap) {
    const std::uint16_t edges[] = {0x0000, 0x0001, 0x7FFF, 0x7FFE, 0x8000, 0x8001, 0xFFFF, 0xFFFE, 0x00FF,
                                   0xFF00, 0x0080, 0x8080, 0x0100, 0x0180, 0x4000, 0xC000, 0x7F80, 0x807F};
    const std::uint16_t unmarkedEdges[] = {0x0000, 0x0001, 0x7FFF, 0x7FFE, 0x00FF, 0x7F00, 0x0080, 0x4000, 0x3FFF};
    std::uniform_int_distribution<unsigned> any(0, 0xFFFF);
    Line line(count);
    if (marks == Marks::Everywhere) {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned r = any(rng);
            switch (i % 4) {
                case 0: line[i] = edges[(i / 4) % std::size(edges)]; break;
                case 1: line[i] = static_cast<std::uint16_t>(r & 0x7FFF); break;
                case 2: line[i] = static_cast<std::uint16_t>(r | 0x8000); break;
                default: line[i] = static_cast<std::uint16_t>(r); break;
            }
        }
        std::shuffle(line.begin(), line.end(), rng);
        return line;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned r = any(rng);
        line[i] =
            i % 3 == 0 ? unmarkedEdges[(i / 3) % std::size(unmarkedEdges)] : static_cast<std::uint16_t>(r & 0x7FFF);
    }
    std::shuffle(line.begin(), line.end(), rng);
    if (marks == Marks::InSpots) {
        // A short run of marked values about every 200.
        std::uniform_int_distribution<std::size_t> gap(100, 300), run(1, 3);
        for (std::size_t at = gap(rng) % (count + 1); at < count; at += gap(rng)) {
            for (std::size_t k = run(rng); k > 0 && at < count; --k, ++at)
                line[at] = static_cast<std::uint16_t>(any(rng) | 0x8000);
        }
    }
    if (swap)
        for (std::uint16_t& v : line) v = static_cast<std::uint16_t>(v >> 8 | v << 8);
    return line;
}

struct Weights {
    double c1, c2, pad;
};

std::vector<Weights> allWeights() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Weights> w;
    const std::pair<double, double> pairs[] = {
        {1.0, -1.0},
        {0.37, -1.91},
        {2.0, 3.0},
        {-1.0, 1.0},
        {1.0, 0.0},
        {0.5, 0.5},   // exact halves: rounding must go up, not to even
        {1e-3, 1e5},  // far into saturation
        {inf, 1.0},   // 0 * inf is NaN, which saturates
        {-inf, 1.0},
        // Fractions whose sums of unmarked values stay just below 32000 (or, with pad 100,
        // pass it), and a huge or infinite negative weight beside a small one: each side of
        // the bound under which no sum can need the marked step.
        {0.973, 0.0},
        {0.5, 0.476},
        {-1e308, 0.5},
        {-inf, 0.5},
    };
    for (const auto& [c1, c2] : pairs)
        for (double pad : {0.0, 100.0, -100.0}) w.push_back({c1, c2, pad});
    // Integer weights at and past the sizes whose sums stay exact in 32-bit integers, and
    // far enough past them that a sum taken in 32 bits would wrap; 16384 * 32767 twice is
    // exactly the largest value at rato 32768.
    const Weights edges[] = {
        {16384, 16384, 0}, {16384, -16384, 536870912}, {-16384, 16384, -536870912}, {16385, 1, 0},
        {3, 16385, 100},   {1, 1, 536870913},          {16384, 16384, -100},        {-3, -5, 100000},
        {40000, 40000, 0}, {65536, -65536, 0},         {1, 1, 2147483647},          {-1, -1, -2147483648.0},
    };
    w.insert(w.end(), std::begin(edges), std::end(edges));
    // Integer weights beside one that no int32 holds, or that is not whole: the integer
    // lanes may only take weights they have proved to fit, c2 included where the
    // file-1-only kernel does not use it, and a pad with a fraction is no integer pad.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Weights unfit[] = {
        {1, 1e10, 0}, {0, 99999999999.0, 1}, {1, -2147483649.0, 0}, {1, 2147483648.0, 0},
        {1, nan, 0},  {1, inf, 0},           {1e10, 1, 0},          {-2147483649.0, 0, 1},
        {1, 1, 0.5},  {2, -3, -100.5},       {1, 1, 1e10},          {0, 1, -2147483649.0},
        {1, 1, nan},  {-0.0, -0.0, 0},       {1e-300, 1, 0},        {1, 1e-300, 3},
    };
    w.insert(w.end(), std::begin(unfit), std::end(unfit));
    return w;
}

// The reference: one pixel at a time through the codec's function pointers.
void referenceFile1Only(Line& line1, std::int32_t begin, std::int32_t end, const tarel::KernelArgs& a) {
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = a.codec1.decode(line1[x], a.codec1);
        const double v = d1 * a.c1 + a.pad;
        line1[x] = a.codec1.encode(v, a.codec1);
    }
}

void referenceOverlap(Line& line1, const Line& line2, std::int32_t begin, std::int32_t end, std::int32_t dx,
                      const tarel::KernelArgs& a) {
    for (std::int32_t x = begin; x < end; ++x) {
        const std::int32_t d1 = a.codec1.decode(line1[x], a.codec1);
        const double t1 = d1 * a.c1;
        const std::int32_t d2 = a.codec2.decode(line2[static_cast<std::size_t>(x + dx)], a.codec2);
        const double v = (d2 * a.c2 + t1) + a.pad;
        line1[x] = a.codec1.encode(v, a.codec1);
    }
}

// First differing value, or -1.
std::ptrdiff_t firstDifference(const Line& got, const Line& want) {
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

struct Span {
    std::int32_t begin, end;
};

// Ranges inside [lo, hi): whole, empty, single values, and starts and ends off any
// vector width, so that both the wide body and the scalar edges of a kernel are used.
// Long lines take fewer cuts; the short ones already try every edge.
std::vector<Span> spansWithin(std::int32_t lo, std::int32_t hi) {
    std::vector<Span> spans{{lo, hi}, {lo, lo}, {hi, hi}};
    if (hi - lo >= 1) spans.push_back({lo, lo + 1}), spans.push_back({hi - 1, hi});
    const std::vector<std::int32_t> cuts = hi - lo > 200 ? std::vector<std::int32_t>{3, 17, 128}
                                                         : std::vector<std::int32_t>{1, 3, 5, 7, 9, 15, 17, 31, 33};
    for (std::int32_t cut : cuts) {
        if (lo + cut < hi) spans.push_back({lo + cut, hi});
        if (hi - cut > lo) spans.push_back({lo, hi - cut});
        if (lo + cut < hi - cut) spans.push_back({lo + cut, hi - cut});
    }
    return spans;
}

void PrintTo(Marks m, std::ostream* os) {
    *os << (m == Marks::Everywhere ? "marks everywhere" : m == Marks::Nowhere ? "no marks" : "marks in spots");
}

using Variant = std::tuple<tarel::KernelSet, Marks>;

std::string variantName(const testing::TestParamInfo<Variant>& info) {
    const auto [set, marks] = info.param;
    const std::string m = marks == Marks::Everywhere ? "MarksEverywhere"
                          : marks == Marks::Nowhere  ? "MarksNowhere"
                                                     : "MarksInSpots";
    return std::string(tarel::kernelSetName(set)) + "_" + m;
}

// Each set's entries are tested where the CPU runs them and skipped elsewhere, so the test
// list says which entries a host ran.
#define SKIP_UNLESS_RUNS(set) \
    if (!tarel::kernelSetRuns(set)) GTEST_SKIP() << tarel::kernelSetName(set) << " entries do not run on this CPU"

class LineKernelExactness : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override { SKIP_UNLESS_RUNS(std::get<0>(GetParam())); }
};

TEST_P(LineKernelExactness, File1OnlyMatchesPerPixelCodec) {
    const auto [set, marks] = GetParam();
    std::mt19937 rng;
    const std::vector<Weights> weights = allWeights();
    const std::int32_t widths[] = {1, 2, 3, 8, 15, 16, 17, 31, 64, 100, 127, 128, 129, 300, 1025};
    for (const PixelCodec& codec1 : allCodecs()) {
        const tarel::LineKernel kernel = tarel::chooseLineKernel(codec1, codec1, set);
        ASSERT_NE(kernel.file1Only, nullptr);
        for (const Weights& w : weights) {
            const tarel::KernelArgs args{w.c1, w.c2, w.pad, codec1, codec1};
            for (std::int32_t width : widths) {
                const Line original = storedValues(static_cast<std::size_t>(width), rng, marks, codec1.pixelSwap);
                for (const Span& s : spansWithin(0, width)) {
                    Line got = original;
                    Line want = original;
                    kernel.file1Only(got.data(), s.begin, s.end, args);
                    referenceFile1Only(want, s.begin, s.end, args);
                    const std::ptrdiff_t at = firstDifference(got, want);
                    ASSERT_EQ(at, -1) << describe(codec1) << " c1 " << w.c1 << " pad " << w.pad << " width " << width
                                      << " span [" << s.begin << ", " << s.end << ") x " << at << " stored "
                                      << original[static_cast<std::size_t>(at)] << " got "
                                      << got[static_cast<std::size_t>(at)] << " want "
                                      << want[static_cast<std::size_t>(at)];
                }
            }
        }
    }
}

TEST_P(LineKernelExactness, OverlapMatchesPerPixelCodecForEveryPairOfFiles) {
    const auto [set, marks] = GetParam();
    std::mt19937 rng;
    const std::vector<PixelCodec> codecs = allCodecs();
    const std::vector<Weights> weights = allWeights();
    struct Shape {
        std::int32_t w1, w2, dx;
    };
    // Partner lines as wide, wider and narrower, shifted either way, down to one column.
    const Shape shapes[] = {
        {37, 37, 0},  {37, 37, 5},   {37, 37, -5},   {64, 80, 16},    {64, 40, -13},
        {33, 50, 49}, {33, 50, -32}, {300, 290, -9}, {1025, 1030, 3},
    };
    for (const PixelCodec& codec1 : codecs) {
        for (const PixelCodec& codec2 : codecs) {
            const tarel::LineKernel kernel = tarel::chooseLineKernel(codec1, codec2, set);
            ASSERT_NE(kernel.overlap, nullptr);
            for (const Shape& shape : shapes) {
                const Line original1 = storedValues(static_cast<std::size_t>(shape.w1), rng, marks, codec1.pixelSwap);
                const Line line2 = storedValues(static_cast<std::size_t>(shape.w2), rng, marks, codec2.pixelSwap);
                // Columns of file 1 whose partner x + dx lies in file 2's line.
                const std::int32_t lo = std::max(0, -shape.dx);
                const std::int32_t hi = std::min(shape.w1, shape.w2 - shape.dx);
                ASSERT_LT(lo, hi);
                const std::vector<Span> spans = spansWithin(lo, hi);
                for (const Weights& w : weights) {
                    const tarel::KernelArgs args{w.c1, w.c2, w.pad, codec1, codec2};
                    for (const Span& s : spans) {
                        Line got = original1;
                        Line want = original1;
                        kernel.overlap(got.data(), line2.data(), s.begin, s.end, shape.dx, args);
                        referenceOverlap(want, line2, s.begin, s.end, shape.dx, args);
                        const std::ptrdiff_t at = firstDifference(got, want);
                        ASSERT_EQ(at, -1)
                            << "file 1 " << describe(codec1) << ", file 2 " << describe(codec2) << ", c1 " << w.c1
                            << " c2 " << w.c2 << " pad " << w.pad << " w1 " << shape.w1 << " w2 " << shape.w2 << " dx "
                            << shape.dx << " span [" << s.begin << ", " << s.end << ") x " << at << " stored "
                            << original1[static_cast<std::size_t>(at)] << " partner "
                            << line2[static_cast<std::size_t>(at + shape.dx)] << " got "
                            << got[static_cast<std::size_t>(at)] << " want " << want[static_cast<std::size_t>(at)];
                    }
                }
            }
        }
    }
}

TEST_P(LineKernelExactness, WholeLineAsTheLoopSplitsIt) {
    // File-1-only columns, the overlap, file-1-only columns again: the three calls the
    // line loop makes, on every pair of files, must give the reference line.
    const auto [set, marks] = GetParam();
    std::mt19937 rng;
    const std::vector<PixelCodec> codecs = allCodecs();
    const std::int32_t w1 = 1024, w2 = 1000;
    for (const PixelCodec& codec1 : codecs) {
        for (const PixelCodec& codec2 : codecs) {
            const tarel::LineKernel kernel = tarel::chooseLineKernel(codec1, codec2, set);
            for (const Weights& w : {Weights{0.37, -1.91, 100.0}, Weights{1, -1, 0}}) {
                const tarel::KernelArgs args{w.c1, w.c2, w.pad, codec1, codec2};
                for (std::int32_t dx : {-999, -100, -1, 0, 1, 7, 24, 999}) {
                    const tarel::OverlapBands b = tarel::overlapBands(w1, 1, w2, 1, dx, 0);
                    const Line original1 = storedValues(w1, rng, marks, codec1.pixelSwap);
                    const Line line2 = storedValues(w2, rng, marks, codec2.pixelSwap);
                    Line got = original1;
                    kernel.file1Only(got.data(), 0, b.columnBegin, args);
                    kernel.overlap(got.data(), line2.data(), b.columnBegin, b.columnEnd, dx, args);
                    kernel.file1Only(got.data(), b.columnEnd, w1, args);
                    Line want = original1;
                    for (std::int32_t x = 0; x < w1; ++x) {
                        if (x + dx >= 0 && x + dx < w2)
                            referenceOverlap(want, line2, x, x + 1, dx, args);
                        else
                            referenceFile1Only(want, x, x + 1, args);
                    }
                    ASSERT_EQ(firstDifference(got, want), -1) << "file 1 " << describe(codec1) << ", file 2 "
                                                              << describe(codec2) << " c1 " << w.c1 << " dx " << dx;
                }
            }
        }
    }
}

// A General file 1's encoder divides by rato for sums above 32767 and below largestValue.
// Integer weights on lines without marks give exact integer sums; one that lands in that
// band, at its edges or on the largest value, must come out as the codec says, wherever it
// lies among the chunks of a line and whichever other sums share its chunk.
class LineKernelEntry : public testing::TestWithParam<tarel::KernelSet> {
protected:
    void SetUp() override { SKIP_UNLESS_RUNS(GetParam()); }
};

TEST_P(LineKernelEntry, GeneralFile1SumsAtTheMarkedBoundaries) {
    // With and without exact halves in the quotient, a band up to 3 x 32767, an empty band
    // (largestValue 32767), and one that needs coefficients in the thousands.
    const float ratos[] = {1.5f, 1.1f, 3.0f, std::nextafter(1.0f, 2.0f), 30000.5f};
    auto stored = [](std::int32_t v, bool swap) {
        const auto u = static_cast<std::uint16_t>(v);
        return swap ? static_cast<std::uint16_t>(u >> 8 | u << 8) : u;
    };
    constexpr std::int32_t width = 300;
    std::mt19937 rng;
    const tarel::KernelSet set = GetParam();
    for (float rato : ratos) {
        for (bool swap : {false, true}) {
            const PixelCodec codec = *raxis::choosePixelCodec(rato, swap);
            ASSERT_EQ(codec.ratoClass, raxis::RatoClass::General) << rato;
            const tarel::LineKernel kernel = tarel::chooseLineKernel(codec, codec, set);
            const std::int32_t largest = codec.largestValue;
            for (std::int32_t sum : {32766, 32767, 32768, 32769, largest - 1, largest, largest + 1}) {
                for (bool overlap : {false, true}) {
                    // The sum as c * (a + b) + pad with a, b unmarked and 0 <= pad < c.
                    const std::int32_t terms = overlap ? 2 : 1;
                    const std::int32_t c = std::max(1, (sum + terms * 32767 - 1) / (terms * 32767));
                    const std::int32_t a = std::min(32767, sum / c);
                    const std::int32_t b = overlap ? sum / c - a : 0;
                    const tarel::KernelArgs args{double(c), double(c), double(sum - c * (a + b)), codec, codec};
                    // Other sums stay unmarked: c * (a' + b') + pad <= 32767.
                    std::uniform_int_distribution<std::int32_t> small(0, (32767 - c) / (2 * c));
                    // -1: the sum at every value of the line.
                    for (std::int32_t at : {0, 1, 127, 128, 129, 255, 256, width - 1, -1}) {
                        Line line1(width), line2(width);
                        for (std::int32_t x = 0; x < width; ++x) {
                            const bool here = at == -1 || x == at;
                            line1[x] = stored(here ? a : small(rng), swap);
                            line2[x] = stored(here ? b : small(rng), swap);
                        }
                        for (const Span& s : {Span{0, width}, Span{3, width - 2}}) {
                            Line got = line1, want = line1;
                            if (overlap) {
                                kernel.overlap(got.data(), line2.data(), s.begin, s.end, 0, args);
                                referenceOverlap(want, line2, s.begin, s.end, 0, args);
                            } else {
                                kernel.file1Only(got.data(), s.begin, s.end, args);
                                referenceFile1Only(want, s.begin, s.end, args);
                            }
                            const std::ptrdiff_t x = firstDifference(got, want);
                            ASSERT_EQ(x, -1)
                                << describe(codec) << (overlap ? " overlap" : " file 1 only") << " sum " << sum
                                << " at " << at << " span [" << s.begin << ", " << s.end << ") x " << x << " got "
                                << got[static_cast<std::size_t>(x)] << " want " << want[static_cast<std::size_t>(x)];
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, LineKernelExactness,
                         testing::Combine(testing::ValuesIn(tarel::allKernelSets),
                                          testing::Values(Marks::Everywhere, Marks::Nowhere, Marks::InSpots)),
                         variantName);
INSTANTIATE_TEST_SUITE_P(KernelSets, LineKernelEntry, testing::ValuesIn(tarel::allKernelSets),
                         [](const testing::TestParamInfo<tarel::KernelSet>& info) {
                             return std::string(tarel::kernelSetName(info.param));
                         });

// A run takes the widest set the CPU runs, for every pair of codecs; a set that does not run
// gives no entries at all. The line below is what CI reports of the host's entries.
TEST(LineKernelChoice, TakesTheWidestSetThatRuns) {
    const tarel::KernelSet widest = tarel::widestKernelSet();
    ASSERT_TRUE(tarel::kernelSetRuns(widest));
    std::string runs;
    for (tarel::KernelSet set : tarel::allKernelSets) {
        if (tarel::kernelSetRuns(set)) runs += std::string(runs.empty() ? "" : " ") + tarel::kernelSetName(set);
        if (set > widest) {
            EXPECT_FALSE(tarel::kernelSetRuns(set)) << tarel::kernelSetName(set);
        }
    }
    std::cout << "line kernel entries run on this CPU: " << runs << "; a run takes " << tarel::kernelSetName(widest)
              << std::endl;
    for (const PixelCodec& codec1 : allCodecs()) {
        for (const PixelCodec& codec2 : allCodecs()) {
            const tarel::LineKernel chosen = tarel::chooseLineKernel(codec1, codec2);
            const tarel::LineKernel forced = tarel::chooseLineKernel(codec1, codec2, widest);
            EXPECT_EQ(chosen.file1Only, forced.file1Only) << describe(codec1) << ", " << describe(codec2);
            EXPECT_EQ(chosen.overlap, forced.overlap) << describe(codec1) << ", " << describe(codec2);
            for (tarel::KernelSet set : tarel::allKernelSets) {
                if (tarel::kernelSetRuns(set)) continue;
                const tarel::LineKernel none = tarel::chooseLineKernel(codec1, codec2, set);
                EXPECT_EQ(none.file1Only, nullptr) << tarel::kernelSetName(set);
                EXPECT_EQ(none.overlap, nullptr) << tarel::kernelSetName(set);
            }
        }
    }
}

}  // namespace
