// Coefficients and pads at and far past the sizes the integer lanes take: huge, tiny,
// negative, exponent forms and values no int32 holds, beside integer ones, on lines whose
// file-1-only and overlap spans both take the integer lanes. Each output is checked byte
// for byte against the combination rule written out in support/oracle, and each run, under the sanitizer build, against
// undefined behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e_harness.hpp"
#include "support/oracle.hpp"
#include "testkit/raxis_fixture.hpp"

namespace {

using fixture::Bytes;
using fixture::Order;
using fixture::RaxisFile;

using oracle::storedAt;

// A pad is read as its leading [+-]digits; past the 32-bit range it is held at the end
// of the range.
std::int32_t padValue(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(
        std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

using oracle::Combination;

// The whole output of a complete run, for inputs whose text fields need no cleaning.
Bytes expectedOutput(const RaxisFile& f1, const RaxisFile& f2, const Combination& k, const std::string& stamp) {
    const Order h = f1.headerOrder;
    const std::int32_t length = oracle::outputRecordLength(f1.xPixels, h);
    const std::int32_t lines = f1.effectiveRecordCount();
    const std::int32_t h2 = f2.effectiveRecordCount();
    Bytes out(static_cast<std::size_t>(length) * static_cast<std::size_t>(lines + 1), 0);
    const Bytes in = f1.build();
    std::copy_n(in.begin(), 2048, out.begin());
    const std::string memo = f1.memo + "," + stamp;
    std::copy(memo.begin(), memo.end(), out.begin() + static_cast<std::ptrdiff_t>(fixture::at::memo));
    fixture::putU32(out, fixture::at::recordLength, static_cast<std::uint32_t>(length), h);
    fixture::putU32(out, fixture::at::xCentre, fixture::floatBits(oracle::clamped(f1.xCentre, f1.xPixels)), h);
    fixture::putU32(out, fixture::at::zCentre, fixture::floatBits(oracle::clamped(f1.zCentre, lines)), h);
    for (std::int32_t z = 0; z < lines; ++z) {
        for (std::int32_t x = 0; x < f1.xPixels; ++x) {
            const double d1 = static_cast<double>(oracle::decode(storedAt(f1, x, z), f1.rato));
            const std::int32_t x2 = x + k.dx, z2 = z + k.dz;
            std::optional<double> d2;
            if (x2 >= 0 && x2 < f2.xPixels && z2 >= 0 && z2 < h2)
                d2 = static_cast<double>(oracle::decode(storedAt(f2, x2, z2), f2.rato));
            const double v = oracle::combined(k, d1, d2);
            const std::size_t at =
                static_cast<std::size_t>(z + 1) * static_cast<std::size_t>(length) + 2u * static_cast<std::size_t>(x);
            fixture::putU16(out, at, oracle::encode(v, f1.rato), f1.pixelOrder);
        }
    }
    return out;
}

// --- The runs --------------------------------------------------------------------------

struct Texts {
    const char* c1;
    const char* c2;
    const char* pad;
};

// Integer lanes take integer coefficients up to 16384 and pads up to 536870912 in
// magnitude; every other value must take the double lanes, and none may be converted to
// an integer on the way.
const Texts rows[] = {
    // A coefficient no int32 holds beside integer ones, in file 2's place (which the
    // file-1-only spans do not use) and in file 1's.
    {"1", "1e10", "0"},
    {"0", "99999999999", "0"},
    {"0", "99999999999", "1"},
    {"1", "-2147483649", "0"},
    {"1", "2147483648", "1"},
    {"2", "-1e10", "-3"},
    {"1e10", "1", "0"},
    {"-1e10", "0", "5"},
    {"99999999999", "1", "1"},
    {"-2147483649", "-1", "0"},
    {"2147483648", "0", "0"},
    {"1e400", "1", "0"},  // infinite: 0 times it is not a number, which saturates
    {"1", "-1e400", "0"},
    // Tiny, and negative zero.
    {"1e-300", "1", "0"},
    {"1", "1e-300", "0"},
    {"1e-400", "-1e-320", "7"},
    {"-0", "-0", "0"},
    {"-0", "1", "-0"},
    {"1", "-0", "-0"},
    // At and past the integer lanes' bounds.
    {"16384", "16384", "0"},
    {"16384", "-16384", "536870912"},
    {"-16384", "16384", "-536870912"},
    {"16385", "1", "0"},
    {"1", "16385", "0"},
    {"-16385", "-16385", "100"},
    {"1", "1", "536870913"},
    {"1", "-1", "-536870913"},
    {"2147483647", "-2147483648", "2147483647"},
    // Pads no int32 holds, and pads in exponent form (read up to the first non-digit).
    {"1", "1", "1e10"},
    {"1", "-1", "99999999999"},
    {"1", "1", "-99999999999"},
    {"1", "-1", "-2147483649"},
    {"2", "3", "2147483648"},
    {"1", "1", "1e-300"},
    {"1", "0", "5.36870912e8"},
    // Exponent and signed forms of coefficients.
    {"1e4", "-1.6384e4", "100"},
    {"1E2", "2e+1", "-7"},
    {"+3", "-.5e1", "+7"},
    {"1.6385e4", "0.5e1", "0"},
    {"4.2949673e9", "-4.2949673e9", "0"},
    // Sums of at most 32000 for every unmarked value but the largest: 32767 gives 42000.5,
    // which takes the marked step (0x9482 at rato 8).
    {"10000.5", "0", "-327644383"},
};

struct Files {
    float rato1, rato2;
    Order header1, pixel1;
    const char* name;
};

// Decoders and encoders with integer lanes: rato 1 and a power of two, in both byte orders.
const Files files[] = {
    {.rato1 = 1.0f, .rato2 = 2.0f, .header1 = Order::Big, .pixel1 = Order::Big, .name = "rato 1, big-endian"},
    {.rato1 = 8.0f,
     .rato2 = 1.0f,
     .header1 = Order::Little,
     .pixel1 = Order::Big,
     .name = "rato 8, little-endian header, big-endian pixels"},
};

// Mostly unmarked values, edges among them, with a few marked spots: the runs between the
// spots take the integer lanes wherever the weights allow.
std::vector<std::uint16_t> values(std::int32_t width, std::int32_t height, unsigned step) {
    const std::uint16_t edges[] = {0, 1, 2, 0x7FFF, 0x7FFE, 0x4000, 100};
    std::vector<std::uint16_t> v;
    for (std::int32_t i = 0; i < width * height; ++i) {
        const unsigned u = static_cast<unsigned>(i);
        if (u % 257 == 40)
            v.push_back(static_cast<std::uint16_t>(0x8000 | (u * 31 % 0x8000)));
        else if (u % 5 == 0)
            v.push_back(edges[u / 5 % std::size(edges)]);
        else
            v.push_back(static_cast<std::uint16_t>(u * step % 0x8000));
    }
    return v;
}

TEST(ExtremeNumbers, CoefficientsAndPadsOfAnySizeFollowTheRule) {
    // 300 columns: with dx -130 the first 130 are file 1's alone and the rest overlap, each
    // span longer than a 128-value chunk; with dz 1 the last line is file 1's alone.
    constexpr std::int32_t width = 300, height = 4, dx = -130, dz = 1;
    const std::string stamp = e2e::todayStamp();
    for (const Files& f : files) {
        RaxisFile f1;
        f1.rato = f.rato1;
        f1.headerOrder = f.header1;
        f1.pixelOrder = f.pixel1;
        f1.xPixels = width;
        f1.zPixels = height;
        f1.pixels = values(width, height, 7919);
        RaxisFile f2 = f1;
        f2.rato = f.rato2;
        f2.headerOrder = Order::Big;
        f2.pixelOrder = Order::Little;
        f2.memo = "second";
        f2.pixels = values(width, height, 104729);
        for (const Texts& t : rows) {
            SCOPED_TRACE(std::string(f.name) + ": c1 " + t.c1 + ", c2 " + t.c2 + ", pad " + t.pad);
            e2e::Scratch scratch;
            f1.writeTo(scratch / "a.img");
            f2.writeTo(scratch / "b.img");
            const e2e::RunResult r =
                e2e::checkedRun(scratch.dir(), e2e::tarelArgs("a.img", t.c1, "b.img", t.c2, std::to_string(dx),
                                                              std::to_string(dz), t.pad, "out.img", "log"));
            ASSERT_EQ(r.status, 0) << e2e::readTextIfAny(scratch / "log") << r.err;
            EXPECT_EQ(r.err, "");
            const Combination k{std::strtod(t.c1, nullptr), std::strtod(t.c2, nullptr), padValue(t.pad), dx, dz};
            const Bytes want = expectedOutput(f1, f2, k, stamp);
            const Bytes got = fixture::readFile(scratch / "out.img");
            ASSERT_EQ(got.size(), want.size());
            std::size_t at = 0;
            while (at < got.size() && got[at] == want[at]) ++at;
            EXPECT_EQ(at, got.size()) << "first difference at byte " << at;
        }
    }
}

}  // namespace
