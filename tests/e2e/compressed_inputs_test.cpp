// Compressed inputs, judged against the plain run: a compressed file must give exactly what
// the uncompressed bytes it decodes to give (output bytes, errorLog, stdout, stderr and exit
// status), a stream cut short what a plain file cut at the same uncompressed byte gives, and
// a corrupt stream, wherever the fault lies, a read failure with no output kept.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raxis/input_stream.hpp"
#include "support/e2e_harness.hpp"
#include "testkit/messages.hpp"
#include "testkit/raxis_fixture.hpp"

#if defined(TAREL_COMPRESSION)
#include "tools/compress.hpp"
#else
// Nothing compresses without the decoders' libraries; every test here skips.
namespace tools {
fixture::Bytes compressBytes(std::span<const std::uint8_t> data, raxis::Compression) {
    return fixture::Bytes(data.begin(), data.end());
}
fixture::Bytes compressDeclaringWindow(std::span<const std::uint8_t> data, raxis::Compression, std::uint64_t) {
    return fixture::Bytes(data.begin(), data.end());
}
std::size_t trailerStart(std::span<const std::uint8_t> stream, raxis::Compression) { return stream.size(); }
}  // namespace tools
#endif

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Order;
using raxis::Compression;

constexpr Compression None = Compression::None, Gzip = Compression::Gzip, Bzip2 = Compression::Bzip2,
                      Xz = Compression::Xz, Zstd = Compression::Zstd;

const std::string runLine = messages::runLine("a.img", "b.img");

class CompressedInputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!raxis::decodesCompressedInputs()) GTEST_SKIP() << "built without the decoders (TAREL_COMPRESSION off)";
    }
};

// Everything a run leaves for its caller to see.
struct Outcome {
    int status = -1;
    std::string out, err, log;
    std::optional<Bytes> output;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", stdout \"" << o.out << "\", stderr \"" << o.err << "\", errorLog \"" << o.log
        << "\", ";
    if (o.output)
        *os << "an output of " << o.output->size() << " bytes";
    else
        *os << "no output";
}

std::vector<std::string> runArgs(const std::string& dz) {
    return e2e::tarelArgs("a.img", "1.25", "b.img", "-0.5", "3", dz, "7", "c.img", "log");
}

Outcome runOn(const Bytes& file1, const Bytes& file2, const std::string& dz = "1") {
    e2e::Scratch scratch;
    fixture::writeFile(scratch / "a.img", file1);
    fixture::writeFile(scratch / "b.img", file2);
    const e2e::RunResult r = e2e::checkedRun(scratch.dir(), runArgs(dz));
    Outcome o{r.status, r.out, r.err, e2e::readTextIfAny(scratch / "log"), std::nullopt};
    if (fs::exists(scratch / "c.img")) o.output = fixture::readFile(scratch / "c.img");
    return o;
}

// Values of every kind: plain, the largest plain one, overflow-marked, saturated.
fixture::RaxisFile image(Order order, float rato, std::int32_t width, std::uint32_t state) {
    fixture::RaxisFile f;
    f.headerOrder = order;
    f.pixelOrder = order;
    f.rato = rato;
    f.xPixels = width;
    f.zPixels = 5;
    f.xCentre = static_cast<float>(width) / 2;
    f.zCentre = 2.0f;
    const std::uint16_t edges[] = {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
    for (std::int32_t i = 0; i < width * f.zPixels; ++i) {
        state = state * 1103515245u + 12345u;
        const auto noise = static_cast<std::uint16_t>(state >> 16);
        const auto small = static_cast<std::uint16_t>(noise & 0x3FF);
        f.pixels.push_back(i % 7 == 0 ? edges[(i / 7) % 6] : i % 3 == 0 ? noise : small);
    }
    return f;
}

Bytes pack(const Bytes& data, Compression kind) { return tools::compressBytes(data, kind); }

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// As `cat` of two compressed files: bytes [0, at) in one member, the rest in a second.
Bytes twoMembers(const Bytes& data, std::size_t at, Compression kind) {
    return concat(pack(slice(data, 0, at), kind), pack(slice(data, at, data.size()), kind));
}

// Whatever a stream hands out before it ends, as the run's reads would get it.
std::size_t decodedLength(const Bytes& stream) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(stream.data()), stream.size(), "rb");
    auto input = raxis::adoptInputStream(file);
    if (!input) return 0;
    std::size_t total = 0;
    Bytes piece(65536);
    for (std::size_t got; (got = input->read(piece.data(), piece.size())) > 0;) total += got;
    return total;
}

std::string kindName(Compression kind) { return raxis::compressionName(kind); }

TEST_F(CompressedInputs, EveryCompressionGivesThePlainRun) {
    // Both compressed alike, then mixed, and plain beside compressed.
    const std::pair<Compression, Compression> pairs[] = {
        {Gzip, Gzip}, {Bzip2, Bzip2}, {Xz, Xz},      {Zstd, Zstd}, {Gzip, Zstd},
        {None, Xz},   {Bzip2, None},  {Zstd, Bzip2}, {Xz, Gzip},
    };
    // Width 1100: big-endian records hold the line exactly, little-endian ones (rounded to
    // 512) are longer than it. rato 1, a power of two and a general value.
    for (const Order order : {Order::Big, Order::Little}) {
        for (const float rato : {1.0f, 8.0f, 1.5f}) {
            fixture::RaxisFile second = image(order, rato, 1100, 2);
            second.pixelOrder = order == Order::Big ? Order::Little : Order::Big;
            const Bytes a = image(order, rato, 1100, 1).build(), b = second.build();
            const Outcome plain = runOn(a, b);
            ASSERT_EQ(plain.status, 0) << plain.log;
            for (const auto& [kind1, kind2] : pairs) {
                SCOPED_TRACE((order == Order::Big ? "big-endian, rato " : "little-endian, rato ") +
                             std::to_string(rato) + ", file 1 " + kindName(kind1) + ", file 2 " + kindName(kind2));
                EXPECT_EQ(runOn(pack(a, kind1), pack(b, kind2)), plain);
            }
        }
    }
}

// Width 1000 in 2048-byte records, so each record is longer than its line; 5 lines.
constexpr std::size_t record = 2048;
constexpr std::size_t header = 2048;
std::size_t lineStart(std::size_t line) { return header + line * record; }

// What a compressed file is made of, and what it must give.
struct Made {
    Bytes bytes;
    // The plain file (cut to this length) whose run this one must equal; none: the run is a
    // read failure of this file, and the output made so far is removed.
    std::optional<std::size_t> plainLength;
};
constexpr std::size_t whole = SIZE_MAX;

// The bytes [0, at) and the first bytes of a second member: a stream cut short exactly there.
Bytes cutAt(const Bytes& data, std::size_t at, Compression kind) {
    return concat(pack(slice(data, 0, at), kind), slice(pack(slice(data, at, data.size()), kind), 0, 4));
}

// The stream without the checks that follow all its data.
Bytes withoutTheChecks(const Bytes& data, Compression kind) {
    const Bytes packed = pack(data, kind);
    return slice(packed, 0, tools::trailerStart(packed, kind));
}

// Wherever the codec's blocks let the data end; what they hand out is the plain file.
Made cutHalfway(const Bytes& data, Compression kind) {
    const Bytes packed = pack(data, kind);
    Bytes cut = slice(packed, 0, packed.size() / 2);
    const std::size_t length = decodedLength(cut);
    return {std::move(cut), length};
}

// The header and the first line in a member of their own, so that the fault surfaces among
// the lines whatever the size of the codec's blocks.
Bytes flippedInTheLines(const Bytes& data, Compression kind) {
    Bytes packed = twoMembers(data, lineStart(1), kind);
    const std::size_t first = pack(slice(data, 0, lineStart(1)), kind).size();
    packed.at(first + (packed.size() - first) / 2) ^= 0xFF;
    return packed;
}

// The last byte of the check over the data: gzip's CRC-32, bzip2's combined CRC (at least one
// of its bits is in the last byte), xz's CRC-64 of the block (before the index, whose size
// the stream footer gives), zstd's content checksum.
Bytes flippedInTheCheck(const Bytes& data, Compression kind) {
    Bytes packed = pack(data, kind);
    std::size_t at = packed.size() - 1;
    if (kind == Gzip) at = packed.size() - 5;
    if (kind == Xz) at = packed.size() - 12 - (fixture::getU32(packed, packed.size() - 8, Order::Little) + 1) * 4 - 1;
    packed.at(at) ^= 0xFF;
    return packed;
}

struct Case {
    const char* what;
    int file;        // the file made this way; the other one is compressed whole alike
    std::string dz;  // "1": file 2's lines 1 to 4 are needed; "-3": only its lines 0 and 1
    std::function<Made(const Bytes& plain, Compression kind)> make;
};

const Case cases[] = {
    {.what = "cut inside the header",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{cutAt(p, 1500, k), 1500};
         }},
    {.what = "cut inside the header",
     .file = 2,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{cutAt(p, 1500, k), 1500};
         }},
    {.what = "cut inside a line",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{cutAt(p, lineStart(2) + 100, k), lineStart(2) + 100};
         }},
    {.what = "cut inside a line",
     .file = 2,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{cutAt(p, lineStart(3) + 1999, k), lineStart(3) + 1999};
         }},
    // Every line the run needs is there, but the stream's check is not: never trusted.
    {.what = "cut after the last line the run needs",
     .file = 2,
     .dz = "-3",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{cutAt(p, lineStart(2), k), std::nullopt};
         }},
    {.what = "cut halfway through its compressed bytes", .file = 1, .dz = "1", .make = cutHalfway},
    {.what = "cut where the checks after the data begin",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{withoutTheChecks(p, k), std::nullopt};
         }},
    {.what = "cut where the checks after the data begin",
     .file = 2,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{withoutTheChecks(p, k), std::nullopt};
         }},
    {.what = "cut by its last byte",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             const Bytes packed = pack(p, k);
             return Made{slice(packed, 0, packed.size() - 1), std::nullopt};
         }},
    {.what = "cut by its last byte",
     .file = 2,
     .dz = "-3",
     .make =
         [](const Bytes& p, Compression k) {
             const Bytes packed = pack(p, k);
             return Made{slice(packed, 0, packed.size() - 1), std::nullopt};
         }},
    {.what = "two members, split inside a line",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{twoMembers(p, lineStart(1) + 1000, k), whole};
         }},
    {.what = "two members, split inside a line",
     .file = 2,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{twoMembers(p, lineStart(3) + 7, k), whole};
         }},
    {.what = "an empty stream",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes&, Compression k) {
             return Made{pack({}, k), 0};
         }},
    {.what = "an empty stream",
     .file = 2,
     .dz = "1",
     .make =
         [](const Bytes&, Compression k) {
             return Made{pack({}, k), 0};
         }},
    {.what = "a flipped byte in the lines' data",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{flippedInTheLines(p, k), std::nullopt};
         }},
    {.what = "a flipped byte in the lines' data",
     .file = 2,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{flippedInTheLines(p, k), std::nullopt};
         }},
    {.what = "a flipped byte in the check",
     .file = 1,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{flippedInTheCheck(p, k), std::nullopt};
         }},
    {.what = "a flipped byte in the check",
     .file = 2,
     .dz = "1",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{flippedInTheCheck(p, k), std::nullopt};
         }},
    // What the run did not need is decoded all the same.
    {.what = "a flipped byte in the check, only lines 0 and 1 needed",
     .file = 2,
     .dz = "-3",
     .make =
         [](const Bytes& p, Compression k) {
             return Made{flippedInTheCheck(p, k), std::nullopt};
         }},
};

Outcome expectedFailure(int file, bool beforeTheOutput) {
    return Outcome{1, "", "", runLine + messages::readError(file) + (beforeTheOutput ? "" : messages::removed),
                   std::nullopt};
}

TEST_F(CompressedInputs, DamagedStreamsGiveWhatTheirPlainBytesGive) {
    const Bytes a = image(Order::Big, 8.0f, 1000, 11).build();
    const Bytes b = image(Order::Big, 8.0f, 1000, 12).build();
    ASSERT_EQ(a.size(), lineStart(5));
    for (const Case& c : cases) {
        const Bytes& mine = c.file == 1 ? a : b;
        const Bytes& other = c.file == 1 ? b : a;
        for (const raxis::CompressionFormat& format : raxis::compressionFormats()) {
            const Compression kind = format.kind;
            SCOPED_TRACE(std::string(c.what) + ", file " + std::to_string(c.file) + ", " + kindName(kind));
            const Made made = c.make(mine, kind);
            Outcome expected = expectedFailure(c.file, false);
            if (made.plainLength) {
                const Bytes plain = *made.plainLength == whole ? mine : slice(mine, 0, *made.plainLength);
                expected = c.file == 1 ? runOn(plain, other, c.dz) : runOn(other, plain, c.dz);
            }
            const Bytes otherPacked = pack(other, kind);
            EXPECT_EQ(c.file == 1 ? runOn(made.bytes, otherPacked, c.dz) : runOn(otherPacked, made.bytes, c.dz),
                      expected);
        }
    }
}

// A flipped byte among the first compressed bytes may come out as header bytes before the
// stream's check can tell: whatever those say, a corrupt input is a read failure of that
// file (before the output exists or after), never a refused header.
TEST_F(CompressedInputs, CorruptHeaderIsAReadFailureNotAFormatError) {
    const Bytes a = image(Order::Big, 8.0f, 1000, 31).build();
    const Bytes b = image(Order::Big, 8.0f, 1000, 32).build();
    for (const int file : {1, 2}) {
        const Bytes packed = pack(file == 1 ? a : b, Gzip);
        // From byte 10 on: the member header's time, flags and system bytes are not checked.
        for (std::size_t at = 10; at < 400; at += 3) {
            SCOPED_TRACE("file " + std::to_string(file) + ", byte " + std::to_string(at) + " flipped");
            Bytes broken = packed;
            broken[at] ^= 0xFF;
            const Outcome o = file == 1 ? runOn(broken, b) : runOn(a, broken);
            const Outcome failure = expectedFailure(file, true);
            EXPECT_EQ(o.status, 1);
            EXPECT_TRUE(o.log == failure.log || o.log == expectedFailure(file, false).log) << o.log;
            EXPECT_FALSE(o.output);
        }
    }
}

// File 2 is found corrupt while it is positioned at its first needed line, before the line
// loop: that is the failure reported, not the shortness of a file 1 without lines.
TEST_F(CompressedInputs, CorruptFile2FoundWhilePositioningIsReported) {
    const Bytes a = image(Order::Big, 8.0f, 1000, 41).build();
    const Bytes b = image(Order::Big, 8.0f, 1000, 42).build();
    const Bytes junk{'j', 'u', 'n', 'k', '!', '!', '!', '!', '!', '!', '!', '!', '!'};
    for (const raxis::CompressionFormat& format : raxis::compressionFormats()) {
        const Compression kind = format.kind;
        SCOPED_TRACE(kindName(kind));
        const Bytes file2 = concat(pack(slice(b, 0, header), kind), junk);
        EXPECT_EQ(runOn(slice(a, 0, header), file2), expectedFailure(2, false));
    }
}

// 256 MiB is the most a stream may ask its decoder to hold; a stream asking more is refused
// at its first read, before anything is allocated for it.
TEST_F(CompressedInputs, DeclaredWindowAbove256MiBIsAReadFailure) {
    const Bytes a = image(Order::Little, 1.5f, 1000, 21).build();
    const Bytes b = image(Order::Little, 1.5f, 1000, 22).build();
    const Outcome plain = runOn(a, b);
    ASSERT_EQ(plain.status, 0) << plain.log;
    for (const Compression kind : {Xz, Zstd}) {
        SCOPED_TRACE(kindName(kind));
        const std::uint64_t limit = std::uint64_t{256} << 20, above = std::uint64_t{384} << 20;
        EXPECT_EQ(runOn(tools::compressDeclaringWindow(a, kind, limit), tools::compressDeclaringWindow(b, kind, limit)),
                  plain);
        EXPECT_EQ(runOn(tools::compressDeclaringWindow(a, kind, above), b), expectedFailure(1, true));
        EXPECT_EQ(runOn(a, tools::compressDeclaringWindow(b, kind, above)), expectedFailure(2, true));
    }
}

}  // namespace
