// Writes the fuzzers' starting inputs: valid images of both header byte orders, both pixel
// orders and every codec class, a width past one header record, and a short file 2.
//   make_corpus FUZZ_DIR   (writes FUZZ_DIR/corpus/header and FUZZ_DIR/corpus/run)
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/raxis_fixture.hpp"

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
        {"ratio-one-big", "1|-1|0|0|0", image(Order::Big, Order::Big, 1.0f, 4, 3), image(Order::Big, Order::Big, 1.0f, 4, 3)},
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
    const std::string separator = "\n--file2--\n";
    for (const Pair& p : pairs) {
        const Bytes a = p.file1.build(), b = p.file2.build();
        // Selector byte 0: the plain names.
        const std::string text = std::string(1, '\0') + p.arguments + "\n";
        Bytes run(text.begin(), text.end());
        run.reserve(text.size() + a.size() + separator.size() + b.size());
        run.insert(run.end(), a.begin(), a.end());
        run.insert(run.end(), separator.begin(), separator.end());
        run.insert(run.end(), b.begin(), b.end());
        fixture::writeFile(top / "corpus" / "run" / p.name, run);
        // The header record and the first pixel values, as the header target takes them.
        fixture::writeFile(top / "corpus" / "header" / (std::string(p.name) + "-1"), Bytes(a.begin(), a.begin() + 2112));
        fixture::writeFile(top / "corpus" / "header" / (std::string(p.name) + "-2"),
                           Bytes(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 2112)));
    }
    return 0;
}
