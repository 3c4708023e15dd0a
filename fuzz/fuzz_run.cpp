// A whole run in-process on two arbitrary input files and arbitrary argument texts, in a
// scratch directory of its own. After every run the promises to the caller are checked:
// those of every run (testkit/run_contract: existing files untouched, an existing errorLog
// only grown, status 0 or 1 and 0 exactly with the success line) and, here, that a
// successful run leaves its output and any output left behind is well-formed (its header
// claims exactly the lines it holds).
//
// Input: a selector byte, then "c1|c2|dx|dz|pad\n", then file 1, "\n--file2--\n", file 2.
// The argument line may end in a sixth field, "|Z": the first byte of Z chooses how each file
// is compressed before the run (bits 0-2 file 1, bits 3-5 file 2: n is the n-th row of
// raxis::compressionFormats(), 1 gzip, 2 bzip2, 3 xz, 4 zstd; anything else plain). Without
// it the files are written as they come, which is also how broken compressed files reach
// the decoders.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_driver.hpp"
#include "support.hpp"
#include "testkit/run_contract.hpp"

#if defined(TAREL_COMPRESSION)
#include "tools/compress.hpp"
#endif

namespace fs = std::filesystem;

namespace {

using fuzz::require;

// tarel-fuzz-run-<pid> under the temporary directory.
const fs::path& scratch() { return fuzz::scratchFolder("tarel-fuzz-run-"); }

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out), "write a scratch file");
}

bool readFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::uint32_t word(const std::string& b, std::size_t at, bool big) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t byte = static_cast<unsigned char>(b[at + static_cast<std::size_t>(big ? i : 3 - i)]);
        v = v << 8 | byte;
    }
    return v;
}

// In one of the two byte orders: recordCount = zPixels >= 1, and the file is exactly the
// header record plus recordCount records.
bool wellFormed(const std::string& b) {
    if (b.size() < 2048) return false;
    for (const bool big : {true, false}) {
        const std::uint64_t length = word(b, 784, big), count = word(b, 788, big), z = word(b, 772, big);
        if (length >= 2048 && length < (1u << 31) && count >= 1 && count == z && (count + 1) * length == b.size())
            return true;
    }
    return false;
}

// The five argument texts and the compression field ("" when absent).
std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t bar; parts.size() < 5 && (bar = text.find('|', start)) != std::string_view::npos; start = bar + 1)
        parts.emplace_back(text.substr(start, bar - start));
    parts.emplace_back(text.substr(start));
    while (parts.size() < 6) parts.emplace_back();
    return parts;
}

std::string compressed(std::string_view bytes, unsigned choice) {
#if defined(TAREL_COMPRESSION)
    // 1 to the number of compressions: that row of the list; anything else plain.
    const std::span<const raxis::CompressionFormat> formats = raxis::compressionFormats();
    const unsigned row = choice & 7;
    const raxis::Compression kind =
        row >= 1 && row <= formats.size() ? formats[row - 1].kind : raxis::Compression::None;
    const tools::Bytes packed =
        tools::compressBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kind);
    return std::string(packed.begin(), packed.end());
#else
    (void)choice;
    return std::string(bytes);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const fs::path& dir = scratch();
    require(chdir(dir.c_str()) == 0, "enter the scratch directory");
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) fs::remove_all(entry.path(), ignored);

    const unsigned selector = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string_view argumentText = rest.substr(0, newline);
    const std::string_view files = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    constexpr std::string_view separator = "\n--file2--\n";
    const std::size_t cut = files.find(separator);
    const std::vector<std::string> texts = splitArguments(argumentText);
    const unsigned compression = texts[5].empty() ? 0 : static_cast<unsigned char>(texts[5][0]);
    const std::string file1 = compressed(files.substr(0, cut), compression);
    const std::string file2 = compressed(
        cut == std::string_view::npos ? std::string_view() : files.substr(cut + separator.size()), compression >> 3);

    writeFile("a.img", file1);
    writeFile("b.img", file2);
    writeFile("exists.img", "keep");
    fs::create_directory("dir");

    // Names stay inside the scratch directory; the selector picks the awkward ones too.
    static const char* const file1Names[] = {"a.img", "a.img", "dir", "missing.img"};
    static const char* const file2Names[] = {"b.img", "b.img", "a.img", "dir"};
    static const char* const outputNames[] = {"out.img", "out.img", "exists.img", "a.img"};
    const std::string outputName = outputNames[(selector >> 4) & 3];
    const std::string logName = (selector & 0x40) ? "dir" : "log";
    const std::vector<std::string> args = {(selector & 0x80) ? "-ra" : "-rax",
                                           file1Names[selector & 3],
                                           texts[0],
                                           file2Names[(selector >> 2) & 3],
                                           texts[1],
                                           texts[2],
                                           texts[3],
                                           texts[4],
                                           outputName,
                                           logName};
    std::vector<const char*> argv{"tarel"};
    for (const std::string& a : args) argv.push_back(a.c_str());

    const contract::Snapshot before = contract::snapshot(dir);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    require(out && err, "streams");
    const int status = tarel::runTarel(static_cast<int>(argv.size()), argv.data(), tarel::RunStreams{out, err});
    std::fclose(out);
    std::fclose(err);

    const std::vector<std::string> broken =
        contract::brokenPromises(dir, args, before, contract::snapshot(dir), status);
    for (const std::string& promise : broken) std::fprintf(stderr, "broken promise: %s\n", promise.c_str());
    require(broken.empty(), "the promises of every run");
    std::string bytes;
    if (outputName == "out.img") {
        const bool present = readFile("out.img", bytes);
        require(status != 0 || present, "a successful run leaves its output");
        require(!present || wellFormed(bytes), "an output left behind is well-formed");
    }
    return 0;
}
