/*
 * Works out, one pixel at a time, the words an output should hold: decode turns stored words into
 * intensities, combined weighs them and adds the pad, and encode packs the result at the output's
 * rato. halfUp does their rounding, and the arithmetic runs in double. stacked instead reduces a
 * pixel's values over several frames to one. No state is kept between calls.
 */
#include "support/oracle.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace oracle {

double halfUp(double x) { return std::floor(x + 0.5); }

std::int64_t decode(std::uint16_t v, float rato) {
    if (!(v & 0x8000)) return v;
    if (rato == 1.0f) return 0;
    return static_cast<std::int64_t>(halfUp((v & 0x7FFF) * static_cast<double>(rato)));
}

std::uint16_t encode(double x, float rato) {
    const double largest = rato == 1.0f ? 32767.0 : halfUp(32767.0 * static_cast<double>(rato));
    if (!(x < largest)) return 0xFFFF;
    if (!(x > 0.0)) return 0;
    const double r = halfUp(x);
    // The rounded value picks the form: at rato 8, 32767.4 rounds to 32767 and stays unmarked,
    // while 32767.5 rounds to 32768 and is stored as halfUp(4095.94) = 4096 with the mark, 0x9000.
    if (r <= 32767.0) return static_cast<std::uint16_t>(r);
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(halfUp(x / static_cast<double>(rato))) | 0x8000);
}

double combined(const Combination& k, double d1, std::optional<double> d2) {
    if (d2) return (*d2 * k.c2 + d1 * k.c1) + k.pad;
    return d1 * k.c1 + k.pad;
}

std::int32_t outputRecordLength(std::int32_t width, fixture::Order headerOrder) {
    return fixture::naturalRecordLength(width, headerOrder);
}

float clamped(float centre, std::int32_t pixels) {
    if (!(static_cast<double>(centre) < pixels)) return static_cast<float>(pixels - 1);
    if (centre < 0.0f) return 0.0f;
    return centre;
}

std::int32_t autoOffset(float centre1, float centre2) {
    return static_cast<std::int32_t>(halfUp(static_cast<double>(centre2) - static_cast<double>(centre1)));
}

std::uint16_t storedAt(const fixture::RaxisFile& f, std::int32_t x, std::int32_t z) {
    const std::size_t i =
        static_cast<std::size_t>(z) * static_cast<std::size_t>(f.xPixels) + static_cast<std::size_t>(x);
    return i < f.pixels.size() ? f.pixels[i] : 0;
}

double stacked(Stacked op, std::vector<double> v, double clip) {
    const double n = static_cast<double>(v.size());
    double sum = 0.0;
    for (const double x : v) sum += x;
    switch (op) {
        case Stacked::Sum: return sum;
        case Stacked::Min: return *std::min_element(v.begin(), v.end());
        case Stacked::Max: return *std::max_element(v.begin(), v.end());
        case Stacked::Median: {
            std::sort(v.begin(), v.end());
            const std::size_t h = v.size() / 2;
            return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2.0;
        }
        case Stacked::Mean: break;
    }
    const double m = sum / n;
    if (clip == 0.0) return m;
    double squares = 0.0;
    for (const double x : v) squares += (x - m) * (x - m);
    const double bound = clip * std::sqrt(squares / n);
    double kept = 0.0, count = 0.0;
    for (const double x : v)
        if (std::fabs(x - m) <= bound) {
            kept += x;
            count += 1.0;
        }
    // With clip below 1 nothing may be left: 0 and 10 have mean 5 and deviation 5, so clip 0.5
    // keeps only 2.5 to 7.5, and the plain mean 5 is returned.
    return count > 0.0 ? kept / count : m;
}

}  // namespace oracle
