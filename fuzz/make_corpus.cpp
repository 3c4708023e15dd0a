// Writes the fuzzers' starting inputs: valid images of both header byte orders, both pixel
// orders and every codec class, a width past one header record, and a short file 2; where the
// decoders are built, the same compressed in each way, and streams cut short, concatenated or
// declaring a window too large for the input streams to take.
//   make_corpus FUZZ_DIR   (writes FUZZ_DIR/corpus/header, .../run, .../stream, .../frame and .../stack)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "testkit/raxis_fixture.hpp"

#if defined(TAREL_COMPRESSION)
#include "tools/compress.hpp"
#endif

using fixture::Bytes;
using fixture::Order;
using fixture::RaxisFile;

namespace {

RaxisFile image(Order header, Order pixels, float rato, std::int32_t width, std::int32_t lines) {
    RaxisFile f;
    f.headerOrder = header;
    f.pixelOrder = pixels;
    f.rato = rato;
    f.xPixels = width;
    f.zPixels = lines;
    f.xCentre = static_cast<float>(width) / 2;
    f.zCentre = static_cast<float>(lines) / 2;
    // Plain values, the largest plain value and overflow-marked ones.
    const std::uint16_t values[] = {0, 1, 100, 32767, 0x8000, 0x8001, 0xFFFF, 12345};
    for (std::int32_t i = 0; i < width * lines; ++i) f.pixels.push_back(values[i % 8]);
    return f;
}

struct Pair {
    const char* name;
    const char* arguments;
    RaxisFile file1, file2;
};

// Selector byte 0: the plain names.
Bytes runInput(const std::string& arguments, const Bytes& a, const Bytes& b) {
    const std::string separator = "\n--file2--\n";
    const std::string text = std::string(1, '\0') + arguments + "\n";
    Bytes run(text.begin(), text.end());
    run.reserve(text.size() + a.size() + separator.size() + b.size());
    run.insert(run.end(), a.begin(), a.end());
    run.insert(run.end(), separator.begin(), separator.end());
    run.insert(run.end(), b.begin(), b.end());
    return run;
}

// A frame target input: the selector byte (0 plain, k the k-th compression), then the file.
Bytes frameInput(std::uint8_t selector, const Bytes& file);

// The stack target's: the byte of the copies and the operation, then a frame target's input.
// Each file gets the next byte, so that the corpus holds every count and operation.
void writeStackInput(const std::filesystem::path& top, const std::string& name, std::uint8_t selector,
                     const Bytes& file) {
    static std::uint8_t next = 0;
    Bytes input = frameInput(selector, file);
    input.insert(input.begin(), next++);
    fixture::writeFile(top / "corpus" / "stack" / name, input);
}

Bytes frameInput(std::uint8_t selector, const Bytes& file) {
    Bytes input(file.size() + 1);
    input[0] = selector;
    std::copy(file.begin(), file.end(), input.begin() + 1);
    return input;
}

#if defined(TAREL_COMPRESSION)

using raxis::Compression;
// In the run target's numbering (1 gzip to 4 zstd) less one: the rows of the list.
const std::span<const raxis::CompressionFormat> formats = raxis::compressionFormats();

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A stream target input: reads across the header and into the lines, a skip, a read there,
// going back and reading again, then finish(). Step bytes: (s << 2) | operation.
Bytes streamInput(const Bytes& file) {
    const Bytes steps{10 << 2 | 0, 10 << 2 | 0, 11 << 2 | 1, 11 << 2 | 0, 3 << 2 | 2, 12 << 2 | 0, 3};
    Bytes input{static_cast<std::uint8_t>(steps.size())};
    input.insert(input.end(), steps.begin(), steps.end());
    return concat(input, file);
}

// The run target with both files compressed by the harness (a sixth argument field), and with
// files already compressed, which the fuzzer then mutates as compressed bytes.
void writeCompressed(const std::filesystem::path& top, const Pair& p) {
    const Bytes a = p.file1.build(), b = p.file2.build();
    const unsigned count = static_cast<unsigned>(formats.size());
    for (unsigned k = 0; k < count; ++k) {
        const Compression kind = formats[k].kind;
        const std::string name = std::string(p.name) + "-" + std::string(formats[k].suffix);
        // File 1 in this way, file 2 in the next.
        const unsigned both = (k + 1) | ((k + 1) % count + 1) << 3;
        fixture::writeFile(top / "corpus" / "run" / (name + "-by-harness"),
                           runInput(std::string(p.arguments) + "|" + static_cast<char>(both), a, b));
        const Bytes packedA = tools::compressBytes(a, kind), packedB = tools::compressBytes(b, kind);
        fixture::writeFile(top / "corpus" / "run" / (name + "-as-given"), runInput(p.arguments, packedA, packedB));

        // The frame target: the file compressed by the harness (selector k + 1).
        fixture::writeFile(top / "corpus" / "frame" / (name + "-by-harness"),
                           frameInput(static_cast<std::uint8_t>(k + 1), a));
        writeStackInput(top, name + "-by-harness", static_cast<std::uint8_t>(k + 1), a);

        const std::filesystem::path stream = top / "corpus" / "stream";
        fixture::writeFile(stream / (name + "-whole"), streamInput(packedA));
        fixture::writeFile(stream / (name + "-cut"), streamInput(Bytes(packedA.begin(), packedA.end() - 3)));
        fixture::writeFile(stream / (name + "-two-members"),
                           streamInput(concat(tools::compressBytes(Bytes(a.begin(), a.begin() + 3000), kind),
                                              tools::compressBytes(Bytes(a.begin() + 3000, a.end()), kind))));
    }
    // zstd's blocks are stored raw here: the header record and a little more keeps it small.
    const Bytes start(a.begin(), a.begin() + 2500);
    for (const Compression kind : {Compression::Xz, Compression::Zstd})
        for (const std::uint64_t window : {std::uint64_t{256} << 20, std::uint64_t{384} << 20})
            fixture::writeFile(top / "corpus" / "stream" /
                                   (std::string(p.name) + "-" + std::string(raxis::formatOf(kind)->suffix) +
                                    "-window-" + std::to_string(window >> 20) + "MiB"),
                               streamInput(tools::compressDeclaringWindow(start, kind, window)));
}

#endif

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus FUZZ_DIR\n");
        return 2;
    }
    const std::filesystem::path top = argv[1];
    RaxisFile shortFile2 = image(Order::Big, Order::Big, 1.0f, 4, 3);
    shortFile2.length = 2 * 2048 + 3;
    // A header may claim records of up to 2^31 - 1 bytes; the file holds far less.
    RaxisFile hugeRecords = image(Order::Big, Order::Big, 1.0f, 4, 3);
    hugeRecords.recordLength = 0x7FFFFFFF;
    hugeRecords.length = 3 * 2048;
    const Pair pairs[] = {
        {"ratio-one-big", "1|-1|0|0|0", image(Order::Big, Order::Big, 1.0f, 4, 3),
         image(Order::Big, Order::Big, 1.0f, 4, 3)},
        {"shift-little", "1|1|1|-1|5", image(Order::Little, Order::Little, 2.0f, 4, 3),
         image(Order::Big, Order::Little, 1.5f, 5, 2)},
        {"swapped-pixels-auto", ".5|2|auto|auto|0", image(Order::Big, Order::Little, 8.0f, 4, 3),
         image(Order::Little, Order::Big, 8.0f, 4, 3)},
        {"general-short-file2", "1|1|0|0|0", image(Order::Big, Order::Big, 3.7f, 4, 3), shortFile2},
        {"wide-little", "2|0|-3|0|-1", image(Order::Little, Order::Little, 1.0f, 1025, 2),
         image(Order::Little, Order::Little, 32768.0f, 1025, 2)},
        {"huge-records", "1|1|0|0|0", hugeRecords, image(Order::Big, Order::Big, 1.0f, 4, 3)},
    };
    std::filesystem::create_directories(top / "corpus" / "header");
    std::filesystem::create_directories(top / "corpus" / "run");
    std::filesystem::create_directories(top / "corpus" / "frame");
    std::filesystem::create_directories(top / "corpus" / "stack");
    for (const Pair& p : pairs) {
        const Bytes a = p.file1.build(), b = p.file2.build();
        // Selector byte 0: each file as it is, for the frame target.
        fixture::writeFile(top / "corpus" / "frame" / (std::string(p.name) + "-1"), frameInput(0, a));
        fixture::writeFile(top / "corpus" / "frame" / (std::string(p.name) + "-2"), frameInput(0, b));
        writeStackInput(top, std::string(p.name) + "-1", 0, a);
        writeStackInput(top, std::string(p.name) + "-2", 0, b);
        fixture::writeFile(top / "corpus" / "run" / p.name, runInput(p.arguments, a, b));
        // The header record and the first pixel values, as the header target takes them.
        fixture::writeFile(top / "corpus" / "header" / (std::string(p.name) + "-1"),
                           Bytes(a.begin(), a.begin() + 2112));
        fixture::writeFile(top / "corpus" / "header" / (std::string(p.name) + "-2"),
                           Bytes(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 2112)));
    }
#if defined(TAREL_COMPRESSION)
    std::filesystem::create_directories(top / "corpus" / "stream");
    // Plain bytes too, which the streams read as they are.
    const Bytes plain = pairs[1].file1.build();
    fixture::writeFile(top / "corpus" / "stream" / "plain", streamInput(Bytes(plain.begin(), plain.begin() + 2500)));
    for (const Pair& p : {pairs[0], pairs[1]}) writeCompressed(top, p);
#endif
    return 0;
}
