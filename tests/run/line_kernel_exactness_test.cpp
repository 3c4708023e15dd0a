// The line kernels are specialised and tuned for speed; every one of them must give,
// bit for bit, the line that the codec's own per-pixel decode and encode give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "raxis/pixel_codec.hpp"
#include "run/weighted_sum.hpp"

namespace {

using raxis::PixelCodec;
using Line = std::vector<std::uint16_t>;

struct CodecCase {
    float rato;
    bool swap;
};

std::vector<PixelCodec> allCodecs() {
    // RatioOne, PowerOfTwo at both ends of its shifts, and General ratos with and without
    // exact halves in m * rato.
    const float ratos[] = {1.0f, 2.0f, 8.0f, 32768.0f, 1.5f, 1.1f, 3.0f, 32767.5f};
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

// Stored values that sit on the codec's edges, in either byte order, then random ones.
Line storedValues(std::size_t count, std::mt19937& rng) {
    const std::uint16_t edges[] = {0x0000, 0x0001, 0x7FFF, 0x7FFE, 0x8000, 0x8001, 0xFFFF, 0xFFFE, 0x00FF,
                                   0xFF00, 0x0080, 0x8080, 0x0100, 0x0180, 0x4000, 0xC000, 0x7F80, 0x807F};
    std::uniform_int_distribution<unsigned> any(0, 0xFFFF);
    Line line(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned r = any(rng);
        switch (i % 4) {
            case 0: line[i] = edges[(i / 4) % std::size(edges)]; break;
            case 1: line[i] = static_cast<std::uint16_t>(r & 0x7FFF); break;  // unmarked
            case 2: line[i] = static_cast<std::uint16_t>(r | 0x8000); break;  // marked
            default: line[i] = static_cast<std::uint16_t>(r); break;
        }
    }
    std::shuffle(line.begin(), line.end(), rng);
    return line;
}

struct Weights {
    double c1, c2;
};

const Weights weights[] = {
    {1.0, -1.0},
    {0.37, -1.91},
    {2.0, 3.0},
    {0.5, 0.5},  // exact halves: rounding must go up, not to even
    {-1.0, 1.0},
    {1.0, 0.0},
    {1e-3, 1e5},                                     // far into saturation
    {std::numeric_limits<double>::infinity(), 1.0},  // 0 * inf is NaN, which saturates
};
const double pads[] = {0.0, 100.0, -100.0};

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
    const std::vector<std::int32_t> cuts =
        hi - lo > 200 ? std::vector<std::int32_t>{3, 17} : std::vector<std::int32_t>{1, 3, 5, 7, 9, 15, 17, 31, 33};
    for (std::int32_t cut : cuts) {
        if (lo + cut < hi) spans.push_back({lo + cut, hi});
        if (hi - cut > lo) spans.push_back({lo, hi - cut});
        if (lo + cut < hi - cut) spans.push_back({lo + cut, hi - cut});
    }
    return spans;
}

TEST(LineKernelExactness, File1OnlyMatchesPerPixelCodec) {
    std::mt19937 rng;
    const std::vector<PixelCodec> codecs = allCodecs();
    const std::int32_t widths[] = {1, 2, 3, 8, 15, 16, 17, 31, 64, 100, 1025};
    for (const PixelCodec& codec1 : codecs) {
        const tarel::LineKernel kernel = tarel::chooseLineKernel(codec1, codec1);
        ASSERT_NE(kernel.file1Only, nullptr);
        for (const Weights& w : weights) {
            for (double pad : pads) {
                const tarel::KernelArgs args{w.c1, w.c2, pad, codec1, codec1};
                for (std::int32_t width : widths) {
                    const Line original = storedValues(static_cast<std::size_t>(width), rng);
                    for (const Span& s : spansWithin(0, width)) {
                        Line got = original;
                        Line want = original;
                        kernel.file1Only(got.data(), s.begin, s.end, args);
                        referenceFile1Only(want, s.begin, s.end, args);
                        const std::ptrdiff_t at = firstDifference(got, want);
                        ASSERT_EQ(at, -1)
                            << describe(codec1) << " c1 " << w.c1 << " pad " << pad << " width " << width << " span ["
                            << s.begin << ", " << s.end << ") x " << at << " stored "
                            << original[static_cast<std::size_t>(at)] << " got " << got[static_cast<std::size_t>(at)]
                            << " want " << want[static_cast<std::size_t>(at)];
                    }
                }
            }
        }
    }
}

TEST(LineKernelExactness, OverlapMatchesPerPixelCodecForEveryPairOfFiles) {
    std::mt19937 rng;
    const std::vector<PixelCodec> codecs = allCodecs();
    struct Shape {
        std::int32_t w1, w2, dx;
    };
    // Partner lines as wide, wider and narrower, shifted either way, down to one column.
    const Shape shapes[] = {
        {37, 37, 0},  {37, 37, 5},   {37, 37, -5},    {64, 80, 16},     {64, 40, -13},
        {33, 50, 49}, {33, 50, -32}, {1025, 1030, 3}, {1025, 1021, -2},
    };
    for (const PixelCodec& codec1 : codecs) {
        for (const PixelCodec& codec2 : codecs) {
            const tarel::LineKernel kernel = tarel::chooseLineKernel(codec1, codec2);
            ASSERT_NE(kernel.overlap, nullptr);
            for (const Shape& shape : shapes) {
                const Line original1 = storedValues(static_cast<std::size_t>(shape.w1), rng);
                const Line line2 = storedValues(static_cast<std::size_t>(shape.w2), rng);
                // Columns of file 1 whose partner x + dx lies in file 2's line.
                const std::int32_t lo = std::max(0, -shape.dx);
                const std::int32_t hi = std::min(shape.w1, shape.w2 - shape.dx);
                ASSERT_LT(lo, hi);
                const std::vector<Span> spans = spansWithin(lo, hi);
                for (const Weights& w : weights) {
                    for (double pad : pads) {
                        const tarel::KernelArgs args{w.c1, w.c2, pad, codec1, codec2};
                        for (const Span& s : spans) {
                            Line got = original1;
                            Line want = original1;
                            kernel.overlap(got.data(), line2.data(), s.begin, s.end, shape.dx, args);
                            referenceOverlap(want, line2, s.begin, s.end, shape.dx, args);
                            const std::ptrdiff_t at = firstDifference(got, want);
                            ASSERT_EQ(at, -1)
                                << "file 1 " << describe(codec1) << ", file 2 " << describe(codec2) << ", c1 " << w.c1
                                << " c2 " << w.c2 << " pad " << pad << " w1 " << shape.w1 << " w2 " << shape.w2
                                << " dx " << shape.dx << " span [" << s.begin << ", " << s.end << ") x " << at
                                << " stored " << original1[static_cast<std::size_t>(at)] << " partner "
                                << line2[static_cast<std::size_t>(at + shape.dx)] << " got "
                                << got[static_cast<std::size_t>(at)] << " want " << want[static_cast<std::size_t>(at)];
                        }
                    }
                }
            }
        }
    }
}

TEST(LineKernelExactness, WholeLineAsTheLoopSplitsIt) {
    // File-1-only columns, the overlap, file-1-only columns again: the three calls the
    // line loop makes, on every pair of files, must give the reference line.
    std::mt19937 rng;
    const std::vector<PixelCodec> codecs = allCodecs();
    const std::int32_t w1 = 1024, w2 = 1000;
    for (const PixelCodec& codec1 : codecs) {
        for (const PixelCodec& codec2 : codecs) {
            const tarel::LineKernel kernel = tarel::chooseLineKernel(codec1, codec2);
            const tarel::KernelArgs args{0.37, -1.91, 100.0, codec1, codec2};
            for (std::int32_t dx : {-999, -100, -1, 0, 1, 7, 24, 999}) {
                const tarel::OverlapBands b = tarel::overlapBands(w1, 1, w2, 1, dx, 0);
                const Line original1 = storedValues(w1, rng);
                const Line line2 = storedValues(w2, rng);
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
                EXPECT_EQ(firstDifference(got, want), -1)
                    << "file 1 " << describe(codec1) << ", file 2 " << describe(codec2) << " dx " << dx;
            }
        }
    }
}

}  // namespace
