// Line kernels in pixels per second, for every decoder class of file 1 and file 2 with
// and without pixel byte swap, on the overlap and the file-1-only paths, with each set of entries
// the CPU runs. Each iteration
// first restores the line from a pristine copy (the kernels work in place); that copy
// is part of the figure, as the read into the line buffer is part of a run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "raxis/byte_order.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/line_kernels.hpp"

namespace {

constexpr std::int32_t lineWidth = 10000;
constexpr std::int32_t shiftX = 3;

struct CodecCase {
    const char* name;
    float rato;
    bool swap;
};

constexpr CodecCase codecCases[] = {
    {"one", 1.0f, false},      {"one-swap", 1.0f, true}, {"pow2", 8.0f, false},
    {"pow2-swap", 8.0f, true}, {"general", 1.5f, false}, {"general-swap", 1.5f, true},
};

struct Coefficients {
    const char* name;
    double c1, c2, pad;
};

constexpr Coefficients coefficientCases[] = {{"c1=1,c2=-1", 1.0, -1.0, 0.0}, {"c1=0.8,c2=-1.3", 0.8, -1.3, 5.0}};

// Frame-like values: background around a few hundred with counting noise, so that with
// c2 = -1 the sums change sign at random; bright pixels up to the unmarked limit; and
// spots of four marked values every few hundred, as overflows gather in spots.
std::vector<std::uint16_t> storedLine(std::uint32_t state, bool swap, std::int32_t width) {
    std::vector<std::uint16_t> line(static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < line.size(); ++x) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t r = state >> 8;
        std::uint16_t value;
        if ((x + state % 2) % 487 < 4)
            value = static_cast<std::uint16_t>(0x8000 | (r >> 8 & 0x7FFF));
        else if (r % 7 == 0)
            value = static_cast<std::uint16_t>(r >> 9 & 0x7FFF);
        else
            value = static_cast<std::uint16_t>(200 + (r >> 10) % 300);
        line[x] = swap ? raxis::swapInt16(value) : value;
    }
    return line;
}

tarel::KernelArgs argsFor(const CodecCase& f1, const CodecCase& f2, const Coefficients& k) {
    return tarel::KernelArgs{k.c1, k.c2, k.pad, *raxis::choosePixelCodec(f1.rato, f1.swap),
                             *raxis::choosePixelCodec(f2.rato, f2.swap)};
}

void overlapBench(benchmark::State& state, tarel::KernelSet set, CodecCase f1, CodecCase f2, Coefficients k) {
    const tarel::KernelArgs args = argsFor(f1, f2, k);
    const tarel::LineKernel kernel = tarel::chooseLineKernel(args.codec1, args.codec2, set);
    const std::vector<std::uint16_t> pristine = storedLine(1, f1.swap, lineWidth);
    const std::vector<std::uint16_t> line2 = storedLine(2, f2.swap, lineWidth + shiftX);
    std::vector<std::uint16_t> line1(pristine.size());
    for (auto _ : state) {
        std::memcpy(line1.data(), pristine.data(), pristine.size() * 2);
        kernel.overlap(line1.data(), line2.data(), 0, lineWidth, shiftX, args);
        benchmark::DoNotOptimize(line1.data());
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lineWidth, benchmark::Counter::kIsRate);
}

void file1OnlyBench(benchmark::State& state, tarel::KernelSet set, CodecCase f1, Coefficients k) {
    const tarel::KernelArgs args = argsFor(f1, f1, k);
    const tarel::LineKernel kernel = tarel::chooseLineKernel(args.codec1, args.codec2, set);
    const std::vector<std::uint16_t> pristine = storedLine(1, f1.swap, lineWidth);
    std::vector<std::uint16_t> line1(pristine.size());
    for (auto _ : state) {
        std::memcpy(line1.data(), pristine.data(), pristine.size() * 2);
        kernel.file1Only(line1.data(), 0, lineWidth, args);
        benchmark::DoNotOptimize(line1.data());
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lineWidth, benchmark::Counter::kIsRate);
}

// The restore alone, to subtract from the figures above.
void copyOnlyBench(benchmark::State& state) {
    const std::vector<std::uint16_t> pristine = storedLine(1, false, lineWidth);
    std::vector<std::uint16_t> line1(pristine.size());
    for (auto _ : state) {
        std::memcpy(line1.data(), pristine.data(), pristine.size() * 2);
        benchmark::DoNotOptimize(line1.data());
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lineWidth, benchmark::Counter::kIsRate);
}

// Every set of entries the CPU runs, its name after the path: overlap/avx512/pow2+pow2/...
void registerAll() {
    benchmark::RegisterBenchmark("copy-only", copyOnlyBench);
    for (tarel::KernelSet set : tarel::allKernelSets) {
        if (!tarel::kernelSetRuns(set)) continue;
        const std::string entry = std::string("/") + tarel::kernelSetName(set) + "/";
        for (const Coefficients& k : coefficientCases) {
            for (const CodecCase& f1 : codecCases) {
                benchmark::RegisterBenchmark(("file1-only" + entry + f1.name + "/" + k.name).c_str(), file1OnlyBench,
                                             set, f1, k);
                for (const CodecCase& f2 : codecCases)
                    benchmark::RegisterBenchmark(("overlap" + entry + f1.name + "+" + f2.name + "/" + k.name).c_str(),
                                                 overlapBench, set, f1, f2, k);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
