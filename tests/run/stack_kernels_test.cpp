// The stack's arithmetic on lines: the median network against a sort for every count the
// tool may see, and each set of entries the CPU runs against the stacking rule per pixel
// (support/oracle's codec), for counts whose paths differ (one, odd, even, powers of two,
// many), every operation, mixed codecs and byte orders, clean and marked stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raxis/pixel_codec.hpp"
#include "run/stack_kernels.hpp"
#include "support/oracle.hpp"

namespace {

using tarel::StackOp;

// Its own inverse: 0x7FFF becomes 0xFF7F and back. The kernel test uses it both to build inputs in
// the other byte order and to put the expected output into that order.
std::uint16_t swapped(std::uint16_t v) { return static_cast<std::uint16_t>((v << 8) | (v >> 8)); }

// The rows the network leaves in the two middle places, for one column of values.
std::pair<int, int> middleAfter(const std::vector<tarel::Comparator>& network, std::vector<int> column) {
    // The steps must run in the network's order, since each one compares what earlier steps left
    // in its two rows. The smaller value ends up in row low.
    for (const tarel::Comparator& step : network)
        if (column[step.low] > column[step.high]) std::swap(column[step.low], column[step.high]);
    // For an odd count both indices are the same row, for an even one they are neighbours: 5
    // values give rows 2 and 2, 4 values give rows 1 and 2. The column must not be empty, because
    // size() - 1 would wrap.
    return {column[(column.size() - 1) / 2], column[column.size() / 2]};
}

TEST(StackMedianNetwork, BringsTheMiddleValuesIntoPlaceForEveryCount) {
    // A fixed seed gives the same columns on every run, so a failure can be repeated.
    std::mt19937 noise(5);
    for (std::size_t n = 1; n <= 80; ++n) {
        SCOPED_TRACE(n);
        const std::vector<tarel::Comparator> network = tarel::medianNetwork(n);
        // Checked before any column is run, because middleAfter indexes the column with both
        // numbers unchecked.
        for (const tarel::Comparator& step : network) ASSERT_TRUE(step.low < step.high && step.high < n);
        // Every column of 0s and 1s where there are few enough (a network that places them
        // places any values), else many random ones with repeats.
        const bool exhaustive = n <= 12;
        // The exhaustive count doubles with n and reaches 4096 columns at n = 12; from 13 on, 3000
        // random columns stand in.
        const std::size_t columns = exhaustive ? std::size_t{1} << n : 3000;
        for (std::size_t c = 0; c < columns; ++c) {
            std::vector<int> column(n);
            // Bit i of c is the value in row i, so c = 5 with n = 3 gives 1, 0, 1. Random values
            // run from 0 to 8, so for n above 12 repeats are certain.
            for (std::size_t i = 0; i < n; ++i) column[i] = exhaustive ? static_cast<int>((c >> i) & 1) : noise() % 9;
            std::vector<int> sorted = column;
            std::sort(sorted.begin(), sorted.end());
            const auto [lower, upper] = middleAfter(network, column);
            ASSERT_EQ(lower, sorted[(n - 1) / 2]);
            ASSERT_EQ(upper, sorted[n / 2]);
        }
    }
}

struct Input {
    float rato;
    bool swap;
};

// The rule's name for each operation.
oracle::Stacked ruleOf(StackOp op) {
    switch (op) {
        case StackOp::Mean: return oracle::Stacked::Mean;
        case StackOp::Median: return oracle::Stacked::Median;
        case StackOp::Sum: return oracle::Stacked::Sum;
        case StackOp::Minimum: return oracle::Stacked::Min;
        case StackOp::Maximum: return oracle::Stacked::Max;
    }
    // Reached only by a value that is none of the enumerators; with no default case, a compiler
    // can warn when a new operation is left out of the switch.
    return oracle::Stacked::Mean;
}

class StackKernelExactness : public testing::TestWithParam<tarel::KernelSet> {};

TEST_P(StackKernelExactness, EveryOperationMatchesTheRulePerPixel) {
    const tarel::KernelSet set = GetParam();
    // The skip has to come before the kernel is called, as instructions the CPU lacks would end
    // the whole test program.
    if (!tarel::kernelSetRuns(set)) GTEST_SKIP() << tarel::kernelSetName(set) << " entries do not run on this CPU";
    const tarel::StackKernel kernel = tarel::chooseStackKernel(set);
    ASSERT_NE(kernel, nullptr);
    const float ratos[] = {8.0f, 1.0f, 5.5f, 32768.0f, 8.0f, 2.0f, 3.0f};
    const struct {
        StackOp op;
        double clip;
    } recipes[] = {{StackOp::Mean, 0.0}, {StackOp::Mean, 1.5},    {StackOp::Mean, 0.5},   {StackOp::Median, 0.0},
                   {StackOp::Sum, 0.0},  {StackOp::Minimum, 0.0}, {StackOp::Maximum, 0.0}};
    const struct {
        // The result is value * scale + pad. With pad -7 values below 7 turn negative, 40000 lifts
        // nonnegative ones past 32767, and scale -1 with pad 32767 mirrors them: 100 becomes
        // 32667.
        double scale, pad;
    } weights[] = {{1.0, 0.0}, {1.0, -7.0}, {0.37, 3.0}, {1.0, 40000.0}, {-1.0, 32767.0}};
    // 300 splits into 128 + 128 + 44; the x range 128 to 255 tested below is the second chunk.
    const std::int32_t width = 300;  // two whole chunks and a shorter one
    std::mt19937 noise(11);
    for (const std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 33u, 64u}) {
        for (const bool allClean : {false, true}) {
            // Inputs of every class and order in turn; in the mixed lines chunk 0 carries marks
            // and saturated values, chunk 1 none, the tail some.
            std::vector<Input> inputs;
            // host holds the values the rule decodes, stored the same values in the byte order the
            // kernel is given.
            std::vector<std::vector<std::uint16_t>> host(n), stored(n);
            for (std::size_t k = 0; k < n; ++k) {
                // Only even counts of the allClean pass get one codec and byte order for all
                // inputs; odd counts keep the mixture there too.
                const bool homogeneous = allClean && n % 2 == 0;
                // Ratos repeat every 7 inputs and the swap every 3, so all 21 pairings turn up
                // only from 21 inputs on, here with 33 and 64.
                inputs.push_back({homogeneous ? 8.0f : ratos[k % 7], homogeneous ? false : (k % 3 == 1)});
                for (std::int32_t x = 0; x < width; ++x) {
                    const bool clean = allClean || (x >= 128 && x < 256);
                    // One draw decides the pixel's kind, so at most one of the four replacements
                    // below applies; 4 and 5 keep the random value.
                    const unsigned pick = noise() % 6;
                    auto v = static_cast<std::uint16_t>(noise() & 0x7FFF);
                    if (pick == 0) v = 32767;
                    // Gives 32760 to 32767, values at the very top of the range without bit 15.
                    if (pick == 1) v = static_cast<std::uint16_t>(32760 + noise() % 8);
                    if (pick == 2 && !clean) v = static_cast<std::uint16_t>(v | 0x8000);
                    if (pick == 3 && !clean) v = 0xFFFF;
                    host[k].push_back(v);
                    stored[k].push_back(inputs[k].swap ? swapped(v) : v);
                }
            }
            std::vector<const std::uint16_t*> lines;
            std::vector<raxis::PixelCodec> codecs;
            for (std::size_t k = 0; k < n; ++k) {
                // The pointers are taken only after every line is filled, since push_back may move
                // a vector's storage.
                lines.push_back(stored[k].data());
                codecs.push_back(*raxis::choosePixelCodec(inputs[k].rato, inputs[k].swap));
            }
            const std::vector<tarel::Comparator> network = tarel::medianNetwork(n);
            // Work space of one chunk for each input. It is reused by all the runs below, so a
            // kernel finds the values of the previous run in it.
            std::vector<std::int32_t> rows(n * tarel::stackChunk);
            std::vector<std::int16_t> shortRows(n * tarel::stackChunk);
            // 1.0000045 is a General codec that, as 1's, saturates from 32767 on.
            for (const float outRato : {1.0f, 8.0f, 5.5f, 1.0000045f})
                for (const bool outSwap : {false, true})
                    for (const auto& recipe : recipes)
                        for (const auto& weight : weights) {
                            SCOPED_TRACE("n " + std::to_string(n) + (allClean ? " clean" : " mixed") + ", op " +
                                         std::to_string(static_cast<int>(recipe.op)) + " clip " +
                                         std::to_string(recipe.clip) + ", scale " + std::to_string(weight.scale) +
                                         " pad " + std::to_string(weight.pad) + ", output rato " +
                                         std::to_string(outRato) + (outSwap ? " swapped" : ""));
                            // The filler makes a pixel that the kernel leaves unwritten stand out
                            // as a mismatch, unless 0x5A5A happens to be the expected value.
                            std::vector<std::uint16_t> out(width, 0x5A5A);
                            tarel::StackLine line;
                            line.lines = lines;
                            line.codecs = codecs;
                            line.width = width;
                            line.op = recipe.op;
                            line.clip = recipe.clip;
                            line.scale = weight.scale;
                            line.pad = weight.pad;
                            line.output = *raxis::choosePixelCodec(outRato, outSwap);
                            line.network = network;
                            line.rows = rows.data();
                            line.shortRows = shortRows.data();
                            line.out = out.data();
                            kernel(line);
                            for (std::int32_t x = 0; x < width; ++x) {
                                std::vector<double> values;
                                for (std::size_t k = 0; k < n; ++k)
                                    values.push_back(static_cast<double>(oracle::decode(host[k][x], inputs[k].rato)));
                                // The weight applies to the stacked value, not to each input, and
                                // encoding comes last: a stacked 100 with scale 0.37 and pad 3 is
                                // encoded as 40.
                                const double v =
                                    oracle::stacked(ruleOf(recipe.op), values, recipe.clip) * weight.scale + weight.pad;
                                const std::uint16_t want = oracle::encode(v, outRato);
                                // Compared as stored bits, so the output's byte order is checked
                                // together with its value.
                                ASSERT_EQ(out[x], outSwap ? swapped(want) : want) << "x " << x << ", value " << v;
                            }
                        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, StackKernelExactness, testing::ValuesIn(tarel::allKernelSets),
                         [](const testing::TestParamInfo<tarel::KernelSet>& info) {
                             // The set's name becomes part of the test's name, which GoogleTest
                             // requires to be unique and made of letters, digits and underscores.
                             return std::string(tarel::kernelSetName(info.param));
                         });

}  // namespace
