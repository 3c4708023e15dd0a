// The combination rule written out a second time, from its description and not from the
// program's code, so the end-to-end tests can rebuild an output file and compare bytes. Kept
// plain and per value; nothing here calls into src/.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "testkit/raxis_fixture.hpp"

namespace oracle {

// Halves round up, also for negative numbers.
double halfUp(double x);

// A stored value's intensity: unmarked values are themselves; a marked value is its
// magnitude times rato, or nothing at rato 1.
std::int64_t decode(std::uint16_t stored, float rato);
// The stored value for an intensity at the output's rato: 0 at or below 0, the saturated
// 0xFFFF from the largest value the rato can hold (and for NaN), marked above 32767.
std::uint16_t encode(double intensity, float rato);

// The stored value the fixture writes at (x, z): its pixels line by line, 0 where none is given.
std::uint16_t storedAt(const fixture::RaxisFile& f, std::int32_t x, std::int32_t z);

// The weights of a run and the position in file 2 of file 1's pixel (0, 0).
struct Combination {
    double c1 = 0, c2 = 0;
    std::int32_t pad = 0;
    std::int32_t dx = 0, dz = 0;
};
// An output intensity from file 1's decoded value and, where the shifted position lies
// inside file 2, file 2's.
double combined(const Combination& k, double d1, std::optional<double> d2);

// The records of an output: those a detector writes for file 1's width and header order
// (fixture::naturalRecordLength).
std::int32_t outputRecordLength(std::int32_t width, fixture::Order headerOrder);

// A recorded centre moved inside 0 .. pixels - 1; NaN goes to the far edge.
float clamped(float centre, std::int32_t pixels);

// The offset "auto" takes from the two files' centres along one axis.
std::int32_t autoOffset(float centre1, float centre2);

// Many values into one, as a stack takes a pixel's values over its frames, in frame order:
// their mean, or with clip > 0 the mean of those within clip standard deviations (over N) of
// it (all of them when none is); their median (the mean of the middle two for an even
// count); their sum; the least; the greatest.
enum class Stacked { Mean, Median, Sum, Min, Max };
double stacked(Stacked op, std::vector<double> values, double clip = 0.0);

}  // namespace oracle
