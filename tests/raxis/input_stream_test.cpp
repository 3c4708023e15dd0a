#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "raxis/input_stream.hpp"
#include "support/e2e_harness.hpp"
#include "testkit/raxis_fixture.hpp"

#if defined(TAREL_COMPRESSION)
#include <lzma.h>

#include "tools/compress.hpp"
#endif

namespace {

using fixture::Bytes;
using raxis::Compression;
using raxis::StreamStatus;

TEST(DetectCompression, ByTheFirstBytesOnly) {
    struct Row {
        Bytes bytes;
        Compression expected;
    };
    const Row rows[] = {
        {{0x1f, 0x8b, 0x08}, Compression::Gzip},
        {{'B', 'Z', 'h', '9'}, Compression::Bzip2},
        {{0xfd, '7', 'z', 'X', 'Z', 0x00}, Compression::Xz},
        {{0x28, 0xb5, 0x2f, 0xfd, 0x00}, Compression::Zstd},
        {{}, Compression::None},
        {{0x1f}, Compression::None},
        {{0x1f, 0x8c}, Compression::None},
        {{'B', 'Z', 'h' + 1}, Compression::None},
        {{0xfd, '7', 'z', 'X', 'Z', 0x01}, Compression::None},
        {{0xfd, '7', 'z', 'X', 'Z'}, Compression::None},
        {{0x28, 0xb5, 0x2f}, Compression::None},
        {{0x8b, 0x1f}, Compression::None},
    };
    for (const Row& r : rows) EXPECT_EQ(raxis::detectCompression(r.bytes), r.expected) << r.bytes.size() << " bytes";
}

TEST(OpenInputStream, MissingFileGivesNoStream) {
    e2e::Scratch scratch;
    EXPECT_EQ(raxis::openInputStream((scratch / "missing.img").string()), nullptr);
}

// Bytes that differ from place to place, so a byte out of place shows: stretches of noise
// (which compress to more than the decoders' input buffer) between stretches of repeats.
Bytes payload(std::size_t size, std::uint32_t state = 12345) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (i / 4096) % 4 == 3 ? static_cast<std::uint8_t>(i / 4096) : static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Reads to the end in pieces that straddle the decoders' buffers.
Bytes readAll(raxis::InputStream& stream) {
    Bytes all;
    Bytes piece(40009);
    for (std::size_t got; (got = stream.read(piece.data(), piece.size())) > 0;)
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    return all;
}

struct Step {
    bool skip;
    std::int64_t amount;  // bytes to read, or the offset to go to
    bool view = false;    // the bytes to read taken as a view where the stream gives one
};

// The same steps on the stream and, for reference, with fread/ftello/fseeko on the plain
// bytes: every count, byte, position and skip result must agree.
// viewsWhole: views of bytes there are, up to that many, must be given.
void expectSameAsPlainFile(raxis::InputStream& stream, const std::filesystem::path& plainPath,
                           const std::vector<Step>& steps, std::size_t viewsWhole = 0) {
    std::FILE* plain = std::fopen(plainPath.c_str(), "rb");
    ASSERT_NE(plain, nullptr);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.skip) {
            const bool expected = fseeko(plain, static_cast<off_t>(s.amount), SEEK_SET) == 0;
            EXPECT_EQ(stream.skipTo(s.amount), expected) << "step " << i;
        } else if (s.view) {
            // A view reads all the bytes or none.
            const auto size = static_cast<std::size_t>(s.amount);
            const off_t before = ftello(plain);
            Bytes expected(size);
            const bool whole = std::fread(expected.data(), 1, size, plain) == size;
            const unsigned char* bytes = stream.view(size);
            if (viewsWhole) {
                EXPECT_EQ(bytes != nullptr, whole && size <= viewsWhole) << "step " << i;
            } else if (!whole) {
                EXPECT_EQ(bytes, nullptr) << "step " << i;
            }
            if (bytes) {
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes)) << "step " << i;
            } else {
                fseeko(plain, before, SEEK_SET);
            }
        } else {
            Bytes expected(static_cast<std::size_t>(s.amount), 0xAA);
            Bytes got(expected.size(), 0xAA);
            EXPECT_EQ(stream.read(got.data(), got.size()), std::fread(expected.data(), 1, expected.size(), plain))
                << "step " << i;
            EXPECT_EQ(got, expected) << "step " << i;
        }
        EXPECT_EQ(stream.position(), ftello(plain)) << "step " << i;
    }
    std::fclose(plain);
}

// Reads and positioning at the start, across buffer ends, back, at and beyond the end.
std::vector<Step> tourOf(std::int64_t size) {
    return {
        {false, 1},     {false, 1023},       {false, 1024}, {true, 5000},       {true, 5000},
        {false, 70000}, {true, 5001},        {false, 10},   {true, size - 100}, {false, 1000},
        {false, 10},    {true, size + 1000}, {false, 5},    {true, size - 1},   {false, 7},
        {true, 3},      {false, 2},          {true, -1},    {false, 4},
    };
}

TEST(PlainInputStream, ReadsAndPositionsAsTheCStreamDoes) {
    e2e::Scratch scratch;
    const Bytes data = payload(100000);
    fixture::writeFile(scratch / "plain.img", data);
    auto stream = raxis::openInputStream((scratch / "plain.img").string());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->compression(), Compression::None);
    expectSameAsPlainFile(*stream, scratch / "plain.img", tourOf(static_cast<std::int64_t>(data.size())));
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
}

// Across the plain stream's blocks (256 KiB, and the smaller ones a caller keeping many files
// open asks for): records viewed inside one and straddling two, a read longer than a block,
// seeks back inside the block held and before it, views and reads cut by the end of the data
// (inside the third block).
TEST(PlainInputStream, BlocksKeepTheCStreamsPositions) {
    for (const std::int64_t block : {256 * 1024, 32 * 1024}) {
        SCOPED_TRACE(block);
        e2e::Scratch scratch;
        const Bytes data = payload(2 * block + 5000);
        fixture::writeFile(scratch / "plain.img", data);
        const std::string path = (scratch / "plain.img").string();
        auto stream = block == 256 * 1024 ? raxis::openInputStream(path)
                                          : raxis::adoptInputStream(raxis::openInputFile(path), nullptr, block);
        ASSERT_NE(stream, nullptr);
        const std::int64_t size = static_cast<std::int64_t>(data.size());
        const std::vector<Step> tour = {
            {false, 2048},
            {false, 3000, true},
            {false, block - 5048 - 1000, true},
            {false, 3000, true},  // straddles the first block's end
            {true, 100},
            {false, 50, true},
            {true, block + 10},
            {false, block, true},      // a whole block's worth, straddling
            {false, block + 1, true},  // longer than a block: never a view
            {false, block + 1},
            {true, 2 * block - 10},
            {false, 20, true},
            {true, 5},
            {false, block + 3000},  // longer than a block, read
            // Past what the buffer holds straight into the read, then back by one byte.
            {true, 5},
            {false, 10},
            {false, block - 10 + 70000},
            {true, block + 70004},
            {false, 2},
            {true, size - 3000},
            {false, 2999, true},
            {false, 2, true},
            {false, 2},
            {true, size - 10},
            {false, 10, true},
            {false, 1, true},
            {true, size + 7},
            {false, 1, true},
            {false, 3},
        };
        expectSameAsPlainFile(*stream, scratch / "plain.img", tour, static_cast<std::size_t>(block));
    }
}

// A stream without a descriptor (one in memory) is read through stdio, plain or compressed,
// with the same positions; only an offset beyond the end, which such a stream refuses, is
// left out.
TEST(InputStream, StreamInMemoryReadsAsTheFile) {
    e2e::Scratch scratch;
    const Bytes data = payload(600000);
    fixture::writeFile(scratch / "plain.img", data);
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    const std::vector<Step> tour = {
        {false, 1024}, {false, 300000}, {true, 299999}, {false, 2},   {false, 3000, true}, {true, 10},
        {false, 5},    {true, 500000},  {false, 7},     {true, 4000}, {true, size - 10},   {false, 100},
    };
    std::vector<Compression> kinds{Compression::None};
    for (const raxis::CompressionFormat& f : raxis::compressionFormats())
        if (f.built()) kinds.push_back(f.kind);
    for (const Compression kind : kinds) {
        SCOPED_TRACE(raxis::compressionName(kind));
#if defined(TAREL_COMPRESSION)
        Bytes file = kind == Compression::None ? data : tools::compressBytes(data, kind);
#else
        Bytes file = data;
#endif
        std::FILE* memory = fmemopen(file.data(), file.size(), "rb");
        ASSERT_NE(memory, nullptr);
        auto stream = raxis::adoptInputStream(memory);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->compression(), kind);
        expectSameAsPlainFile(*stream, scratch / "plain.img", tour);
        EXPECT_EQ(stream->finish(), StreamStatus::Ok);
    }
}

// A pipe: what was looked at to recognise the format is still read.
std::unique_ptr<raxis::InputStream> throughPipe(const Bytes& bytes) {
    int ends[2];
    if (pipe(ends) != 0) return nullptr;
    // Small enough for the pipe's buffer: the whole file is in it before reading starts.
    const bool written = write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(ends[1]);
    std::FILE* file = fdopen(ends[0], "rb");
    if (!written || !file) return nullptr;
    return raxis::adoptInputStream(file);
}

// Through a pipe a file is read forward with the positions of the file itself, and the
// header record's bytes can be read again (the first line of records shorter than it).
// Anywhere else, going back is refused.
TEST(PipedInputStream, ReadsForwardWithTheFilesPositions) {
    e2e::Scratch scratch;
    const Bytes data = payload(20000);
    fixture::writeFile(scratch / "plain.img", data);
    const std::vector<Step> tour = {
        {false, 1024},       {false, 1024}, {true, 1000},  {false, 1500}, {true, 9000},  {false, 10},
        {false, 3000, true}, {true, 12010}, {true, 30000}, {false, 5},    {true, 30000}, {false, 1},
    };
    std::vector<Compression> kinds{Compression::None};
    for (const raxis::CompressionFormat& f : raxis::compressionFormats())
        if (f.built()) kinds.push_back(f.kind);
    for (const Compression kind : kinds) {
        SCOPED_TRACE(raxis::compressionName(kind));
#if defined(TAREL_COMPRESSION)
        auto stream = throughPipe(kind == Compression::None ? data : tools::compressBytes(data, kind));
#else
        auto stream = throughPipe(data);
#endif
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->compression(), kind);
        expectSameAsPlainFile(*stream, scratch / "plain.img", tour);
        EXPECT_FALSE(stream->skipTo(2000));
        EXPECT_FALSE(stream->skipTo(-1));
        EXPECT_EQ(stream->finish(), StreamStatus::Ok);
    }
}

#if defined(TAREL_COMPRESSION)

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The last byte of the integrity check that covers the data: gzip's CRC-32 of the member,
// bzip2's combined stream CRC (at least one of its bits is in the last byte), xz's CRC-64
// of the block (before the index, whose size the stream footer gives), zstd's checksum.
std::size_t checkByte(Compression kind, const Bytes& stream) {
    switch (kind) {
        case Compression::Gzip: return stream.size() - 5;
        case Compression::Xz: {
            const std::size_t indexSize = (le32(stream, stream.size() - 8) + 1) * 4;
            return stream.size() - 12 - indexSize - 1;
        }
        default: return stream.size() - 1;
    }
}

// The decoders' input buffer: the compressed bytes are taken in pieces of this size.
constexpr std::size_t inputBuffer = 128 * 1024;

// Noise, which the codecs store as it stands, so that its stream is its length and a little.
Bytes noise(std::size_t size, std::uint32_t state) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// A stream of `kind` exactly `length` bytes long (for xz a multiple of 4) and the data it
// holds: noise, its size tuned until its stream has that length.
struct Tuned {
    Bytes data, stream;
};
Tuned streamOfLength(std::size_t length, Compression kind) {
    std::size_t size = length;
    for (int tries = 0; tries < 64; ++tries) {
        Tuned t{noise(size, 7), {}};
        t.stream = tools::compressBytes(t.data, kind);
        if (t.stream.size() == length) return t;
        const auto missing = static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(t.stream.size());
        // By the difference, or by one where a step of it overshoots (xz grows in fours).
        size += static_cast<std::size_t>(tries < 32 ? missing : (missing > 0 ? 1 : -1));
    }
    ADD_FAILURE() << "no " << raxis::compressionName(kind) << " stream of " << length << " bytes";
    return {};
}

}  // namespace

// Test names and messages say the kind by name.
namespace raxis {
void PrintTo(Compression kind, std::ostream* out) { *out << compressionName(kind); }
}  // namespace raxis

namespace {

class Compressed : public ::testing::TestWithParam<Compression> {
protected:
    static Bytes pack(const Bytes& data) { return tools::compressBytes(data, GetParam()); }
    std::unique_ptr<raxis::InputStream> open(const Bytes& bytes, const std::string& name = "in.img") {
        fixture::writeFile(scratch / name, bytes);
        auto stream = raxis::openInputStream((scratch / name).string());
        EXPECT_NE(stream, nullptr);
        if (stream) {
            EXPECT_EQ(stream->compression(), GetParam());
        }
        return stream;
    }
    e2e::Scratch scratch;
};

// Every row of the list, so that a compression added there is tested here too.
std::vector<Compression> everyKind() {
    std::vector<Compression> kinds;
    for (const raxis::CompressionFormat& f : raxis::compressionFormats()) kinds.push_back(f.kind);
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, Compressed, ::testing::ValuesIn(everyKind()),
                         [](const ::testing::TestParamInfo<Compression>& info) {
                             return std::string(raxis::compressionName(info.param));
                         });

TEST_P(Compressed, ReadsAndPositionsAsThePlainBytes) {
    const Bytes data = payload(200000);
    const Bytes packed = pack(data);
    // More than one input buffer of compressed bytes.
    ASSERT_GT(packed.size(), 128u * 1024);
    fixture::writeFile(scratch / "plain.img", data);
    auto stream = open(packed);
    ASSERT_NE(stream, nullptr);
    expectSameAsPlainFile(*stream, scratch / "plain.img", tourOf(static_cast<std::int64_t>(data.size())));
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
    EXPECT_EQ(stream->status(), StreamStatus::Ok);
}

// As `cat a b c` of three compressed files, the middle one of no bytes.
TEST_P(Compressed, ConcatenatedMembersReadAsOneStream) {
    const Bytes data = payload(90000);
    Bytes packed;
    for (const Bytes& part : {slice(data, 0, 50000), Bytes{}, slice(data, 50000, data.size())}) {
        const Bytes member = pack(part);
        packed.insert(packed.end(), member.begin(), member.end());
    }
    auto stream = open(packed);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readAll(*stream), data);
    EXPECT_EQ(stream->position(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
}

TEST_P(Compressed, EmptyStreamHoldsNoBytes) {
    auto stream = open(pack(Bytes{}));
    ASSERT_NE(stream, nullptr);
    unsigned char byte = 0;
    EXPECT_EQ(stream->read(&byte, 1), 0u);
    EXPECT_EQ(stream->position(), 0);
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
}

// Cut inside the header, inside the data and inside the last check: what comes out is the
// data as far as it goes, its position counts it, and the verdict is a short stream.
TEST_P(Compressed, StreamCutShortIsShortNotCorrupt) {
    const Bytes data = payload(60000);
    const Bytes packed = pack(data);
    for (const std::size_t cut : {std::size_t{7}, packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(packed.size()));
        auto stream = open(slice(packed, 0, cut));
        ASSERT_NE(stream, nullptr);
        const Bytes got = readAll(*stream);
        ASSERT_LE(got.size(), data.size());
        EXPECT_EQ(got, slice(data, 0, got.size()));
        EXPECT_EQ(stream->position(), static_cast<std::int64_t>(got.size()));
        EXPECT_EQ(stream->finish(), StreamStatus::CutShort);
        EXPECT_EQ(stream->status(), StreamStatus::CutShort);
        // As fseeko on a short file: going beyond the end is no error.
        EXPECT_TRUE(stream->skipTo(100000));
        EXPECT_EQ(stream->position(), 100000);

        auto unread = open(slice(packed, 0, cut), "unread.img");
        ASSERT_NE(unread, nullptr);
        EXPECT_EQ(unread->finish(), StreamStatus::CutShort);
    }
}

// Cut where the checks after the data begin: every byte of the data still comes out, read in
// pieces far smaller than what a decoder holds back (a bzip2 block is decoded whole once all
// its input is in, and then handed out with no more input to come).
TEST_P(Compressed, StreamCutAfterItsDataGivesAllOfIt) {
    const Bytes data = payload(60000);
    const Bytes packed = pack(data);
    auto stream = open(slice(packed, 0, tools::trailerStart(packed, GetParam())));
    ASSERT_NE(stream, nullptr);
    Bytes got;
    Bytes piece(1000);
    for (std::size_t n; (n = stream->read(piece.data(), piece.size())) > 0;)
        got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(got, data);
    EXPECT_EQ(stream->finish(), StreamStatus::CutShort);
}

// A flipped byte in the data and one in the check: Corrupt by finish() at the latest, even
// when only the start was read, and no positioning succeeds afterwards.
TEST_P(Compressed, FlippedByteIsCorrupt) {
    const Bytes data = payload(60000);
    const Bytes packed = pack(data);
    for (const std::size_t at : {packed.size() / 2, checkByte(GetParam(), packed)}) {
        SCOPED_TRACE("flipped at " + std::to_string(at) + " of " + std::to_string(packed.size()));
        Bytes broken = packed;
        broken[at] ^= 0xFF;
        auto stream = open(broken);
        ASSERT_NE(stream, nullptr);
        Bytes start(1024);
        stream->read(start.data(), start.size());
        EXPECT_EQ(stream->finish(), StreamStatus::Corrupt);
        EXPECT_EQ(stream->status(), StreamStatus::Corrupt);
        EXPECT_FALSE(stream->skipTo(2048));
    }
}

// After a whole member, anything but the next member or the end of the file is corrupt,
// however short; the first bytes of a next member that the file ends inside are a stream cut
// short. xz alone allows stream padding, null bytes in fours, after a stream.
TEST_P(Compressed, BytesAfterTheLastMember) {
    const Bytes data = payload(5000);
    const Bytes packed = pack(data);
    const bool xz = GetParam() == Compression::Xz;
    struct Row {
        Bytes tail;
        StreamStatus expected;
    };
    const Bytes junk{'j', 'u', 'n', 'k', '!', '!', '!', '!', '!', '!', '!', '!', '!'};
    const Row rows[] = {
        {junk, StreamStatus::Corrupt},
        {slice(junk, 0, 11), StreamStatus::Corrupt},
        {slice(junk, 0, 1), StreamStatus::Corrupt},
        {slice(packed, 0, 2), StreamStatus::CutShort},
        {slice(packed, 0, 5), StreamStatus::CutShort},
        {Bytes(4, 0), xz ? StreamStatus::Ok : StreamStatus::Corrupt},
        {Bytes(8, 0), xz ? StreamStatus::Ok : StreamStatus::Corrupt},
        {Bytes(3, 0), StreamStatus::Corrupt},
        {concat(Bytes(4, 0), junk), StreamStatus::Corrupt},
        {concat(Bytes(4, 0), packed), xz ? StreamStatus::Ok : StreamStatus::Corrupt},
        {concat(Bytes(2, 0), packed), StreamStatus::Corrupt},
    };
    for (const Row& r : rows) {
        Bytes file = packed;
        file.insert(file.end(), r.tail.begin(), r.tail.end());
        auto stream = open(file);
        ASSERT_NE(stream, nullptr);
        const Bytes got = readAll(*stream);
        EXPECT_EQ(slice(got, 0, std::min(got.size(), data.size())), slice(data, 0, std::min(got.size(), data.size())));
        EXPECT_EQ(stream->finish(), r.expected) << r.tail.size() << " bytes after the stream";
        if (r.expected == StreamStatus::Ok) {
            EXPECT_EQ(got, r.tail.size() > 8 ? concat(data, data) : data);
        }
    }
}

// Compressed data arriving through a pipe is read forward; going back would need the start.
TEST_P(Compressed, PipeReadsForward) {
    const Bytes data = payload(20000);
    auto stream = throughPipe(pack(data));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->compression(), GetParam());
    Bytes got(1000);
    ASSERT_TRUE(stream->skipTo(5000));
    EXPECT_EQ(stream->read(got.data(), got.size()), got.size());
    EXPECT_EQ(got, slice(data, 5000, 6000));
    EXPECT_EQ(stream->position(), 6000);
    EXPECT_FALSE(stream->skipTo(10));
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
    // The rest has gone by to be checked, and cannot be had again.
    EXPECT_EQ(stream->read(got.data(), got.size()), 0u);
}

// Reading goes on after finish(), from where it stood, as if the rest had not been decoded.
TEST_P(Compressed, ReadsOnAfterFinish) {
    const Bytes data = payload(200000);
    auto stream = open(pack(data));
    ASSERT_NE(stream, nullptr);
    Bytes got(70000);
    ASSERT_EQ(stream->read(got.data(), got.size()), got.size());
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
    EXPECT_EQ(stream->position(), 70000);
    ASSERT_EQ(stream->read(got.data(), 1000), 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, data.begin() + 70000));
    EXPECT_EQ(stream->position(), 71000);
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
}

// zstd frame headers with a window of exactly 256 MiB and of 256 MiB + 32 MiB, and one
// empty raw block: the second is refused before its window is allocated.
TEST(CompressedWindow, ZstdWindowAbove256MiBIsRefused) {
    e2e::Scratch scratch;
    struct Row {
        std::uint8_t windowDescriptor;
        StreamStatus expected;
    };
    for (const Row r : {Row{0x90, StreamStatus::Ok}, Row{0x91, StreamStatus::Corrupt}}) {
        const Bytes frame{0x28, 0xb5, 0x2f, 0xfd, 0x00, r.windowDescriptor, 0x01, 0x00, 0x00};
        fixture::writeFile(scratch / "w.zst", frame);
        auto stream = raxis::openInputStream((scratch / "w.zst").string());
        ASSERT_NE(stream, nullptr);
        unsigned char byte = 0;
        EXPECT_EQ(stream->read(&byte, 1), 0u);
        EXPECT_EQ(stream->finish(), r.expected) << "window descriptor " << int{r.windowDescriptor};
    }
}

// A frame that states its content size and arrives whole can be decoded straight into a read
// that has room for all of it, without the window: the declared window is refused all the same,
// and a stream's verdict does not hang on the size of the reads. A second frame, after a good
// one, is judged the same way; so is one in the format of zstd before 1.0 (its magic number
// ends in 0x27, here with a broken body), whose decoder would hand out as many bytes as a read
// has room for before finding it corrupt; so is a frame whose content is not the size it
// states, which libzstd checks only where the frame fits the room offered.
TEST(CompressedWindow, ZstdFramesAreJudgedWhateverTheSizeOfTheRead) {
    e2e::Scratch scratch;
    const Bytes data = payload(3000);
    const Bytes good = tools::compressBytes(data, Compression::Zstd);
    const Bytes wide = tools::compressDeclaringWindow(data, Compression::Zstd, std::uint64_t{384} << 20);
    const Bytes fits = tools::compressDeclaringWindow(data, Compression::Zstd, std::uint64_t{256} << 20);
    const Bytes gibibyte = tools::compressDeclaringWindow(data, Compression::Zstd, std::uint64_t{1} << 30);
    const Bytes skippable{0x5A, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 's', 'k', 'i', 'p'};
    const Bytes legacy{0x27, 0xb5, 0x2f, 0xfd, 0x64, 0xff, 0x30, 0x03, 0x1f,
                       0x8b, 0x30, 0xfd, 0xa4, 0xca, 0x16, 0xd4, 0x43, 0x7c};
    // Its 8-byte content size, after the magic number and the two descriptors, made 100.
    Bytes misstated = fits;
    std::fill(misstated.begin() + 6, misstated.begin() + 14, 0);
    misstated[6] = 100;
    struct Row {
        Bytes file;
        std::size_t goodBytes;
        StreamStatus expected;
    };
    const Row rows[] = {
        {wide, 0, StreamStatus::Corrupt},
        {gibibyte, 0, StreamStatus::Corrupt},
        {concat(good, wide), data.size(), StreamStatus::Corrupt},
        // A skippable frame between two frames holds no data.
        {concat(concat(good, skippable), good), 2 * data.size(), StreamStatus::Ok},
        {concat(fits, good), 2 * data.size(), StreamStatus::Ok},
        {concat(good, legacy), data.size(), StreamStatus::Corrupt},
        {misstated, data.size(), StreamStatus::Corrupt},
        // A single segment of 10752 bytes, its one block raw and empty.
        {{0x28, 0xb5, 0x2f, 0xfd, 0x60, 0x00, 0x29, 0x01, 0x00, 0x00}, 0, StreamStatus::Corrupt},
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    // A second frame whose header begins 2 or 12 bytes before the end of the first input
    // buffer's worth: judged on its whole header all the same (the magic number included, of
    // which only the first two bytes lie in the first buffer).
    for (const std::size_t before : {std::size_t{2}, std::size_t{12}}) {
        const Tuned first = streamOfLength(inputBuffer - before, Compression::Zstd);
        all.push_back({concat(first.stream, legacy), first.data.size(), StreamStatus::Corrupt});
        all.push_back({concat(first.stream, fits), first.data.size() + data.size(), StreamStatus::Ok});
    }
    for (const Row& r : all) {
        // The last: the whole file in one read.
        for (const std::size_t readSize : {std::size_t{1}, std::size_t{1000}, std::size_t{65536}, r.file.size()}) {
            SCOPED_TRACE(std::to_string(r.file.size()) + " bytes read " + std::to_string(readSize) + " at a time");
            fixture::writeFile(scratch / "w.zst", r.file);
            auto stream = raxis::openInputStream((scratch / "w.zst").string());
            ASSERT_NE(stream, nullptr);
            Bytes piece(readSize);
            std::size_t total = 0;
            for (std::size_t got; (got = stream->read(piece.data(), piece.size())) > 0;) total += got;
            // A corrupt stream may stop before its good bytes end, never after.
            if (r.expected == StreamStatus::Ok) {
                EXPECT_EQ(total, r.goodBytes);
            } else {
                EXPECT_LE(total, r.goodBytes);
            }
            EXPECT_EQ(stream->finish(), r.expected);
        }
    }
}

// Incompressible data, stored by the codecs as it is (zstd's raw blocks), comes out whole.
TEST_P(Compressed, IncompressibleDataComesOutWhole) {
    Bytes data(1024 * 300 * 2);
    std::uint32_t state = 99;
    for (std::uint8_t& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    auto stream = open(pack(data));
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(readAll(*stream) == data);
    EXPECT_EQ(stream->finish(), StreamStatus::Ok);
}

// An xz stream whose block header is made to declare a dictionary of 256 MiB, then 384 MiB
// (the next size the format can say): the second is refused.
TEST(CompressedWindow, XzDictionaryAbove256MiBIsRefused) {
    e2e::Scratch scratch;
    const Bytes data = payload(3000);
    const Bytes packed = tools::compressBytes(data, Compression::Xz);
    // The block header follows the 12-byte stream header: its size, flags, the sizes the
    // flags announce, then the one filter (LZMA2, 0x21) with its one-byte dictionary size.
    const std::size_t header = 12;
    const std::size_t headerSize = (packed[header] + 1u) * 4;
    std::size_t at = header + 2;
    for (const std::uint8_t present : {0x40, 0x80})
        if (packed[header + 1] & present)
            while (packed[at++] & 0x80) {
            }
    ASSERT_EQ(packed[at], 0x21);
    ASSERT_EQ(packed[at + 1], 1);
    const std::size_t dictionaryByte = at + 2;
    struct Row {
        std::uint8_t dictionary;
        StreamStatus expected;
    };
    for (const Row r : {Row{32, StreamStatus::Ok}, Row{33, StreamStatus::Corrupt}}) {
        Bytes file = packed;
        file[dictionaryByte] = r.dictionary;
        const std::uint32_t crc = lzma_crc32(file.data() + header, headerSize - 4, 0);
        for (int i = 0; i < 4; ++i)
            file[header + headerSize - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        fixture::writeFile(scratch / "d.xz", file);
        auto stream = raxis::openInputStream((scratch / "d.xz").string());
        ASSERT_NE(stream, nullptr);
        const Bytes got = readAll(*stream);
        EXPECT_EQ(stream->finish(), r.expected) << "dictionary byte " << int{r.dictionary};
        if (r.expected == StreamStatus::Ok) {
            EXPECT_EQ(got, data);
        }
    }
}

// xz streams with each kind of check, none included, are read; liblzma tells of a stream
// without one only when asked to.
TEST(CompressedChecks, XzStreamsOfEveryCheckAreRead) {
    e2e::Scratch scratch;
    const Bytes data = payload(70000);
    for (const lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
        SCOPED_TRACE("check " + std::to_string(static_cast<int>(check)));
        Bytes packed(lzma_stream_buffer_bound(data.size()));
        std::size_t length = 0;
        ASSERT_EQ(
            lzma_easy_buffer_encode(0, check, nullptr, data.data(), data.size(), packed.data(), &length, packed.size()),
            LZMA_OK);
        packed.resize(length);
        fixture::writeFile(scratch / "c.xz", packed);
        auto stream = raxis::openInputStream((scratch / "c.xz").string());
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(readAll(*stream) == data);
        EXPECT_EQ(stream->finish(), StreamStatus::Ok);
    }
}

// Stream padding after an xz stream that ends where the first input buffer's worth of the
// file ends, or 4 bytes before it: counted in fours across the two buffers, whether another
// stream or the end of the file follows.
TEST(CompressedBoundary, XzPaddingAtTheInputBuffersEnd) {
    e2e::Scratch scratch;
    const Bytes second = payload(3000);
    const Bytes secondStream = tools::compressBytes(second, Compression::Xz);
    struct Row {
        std::size_t before;  // bytes of the first stream short of the buffer's end
        std::size_t zeros;
        bool another;  // a second stream after the padding
    };
    const Row rows[] = {{0, 4, true}, {0, 4, false}, {4, 8, true}, {4, 8, false}, {4, 12, true}};
    const Tuned atTheEnd = streamOfLength(inputBuffer, Compression::Xz);
    const Tuned fourBefore = streamOfLength(inputBuffer - 4, Compression::Xz);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.zeros) + " zeros from " + std::to_string(r.before) + " bytes before the end" +
                     (r.another ? ", then a stream" : ""));
        const Tuned& first = r.before == 0 ? atTheEnd : fourBefore;
        Bytes file = concat(first.stream, Bytes(r.zeros, 0));
        if (r.another) file = concat(file, secondStream);
        fixture::writeFile(scratch / "p.xz", file);
        auto stream = raxis::openInputStream((scratch / "p.xz").string());
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(readAll(*stream) == (r.another ? concat(first.data, second) : first.data));
        EXPECT_EQ(stream->finish(), StreamStatus::Ok);
    }
}

#else  // without the decoders

// A compressed file is only bytes then: read as they stand, so that the format and read
// checks above meet them as they would any other file.
TEST(InputStreamWithoutDecoders, CompressedFileIsReadAsPlainBytes) {
    e2e::Scratch scratch;
    EXPECT_FALSE(raxis::decodesCompressedInputs());
    Bytes bytes = payload(3000);
    for (const Bytes& magic : {Bytes{0x1f, 0x8b}, Bytes{'B', 'Z', 'h'}, Bytes{0xfd, '7', 'z', 'X', 'Z', 0x00},
                               Bytes{0x28, 0xb5, 0x2f, 0xfd}}) {
        std::copy(magic.begin(), magic.end(), bytes.begin());
        fixture::writeFile(scratch / "in.gz", bytes);
        auto stream = raxis::openInputStream((scratch / "in.gz").string());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->compression(), Compression::None);
        EXPECT_EQ(readAll(*stream), bytes);
        EXPECT_EQ(stream->position(), static_cast<std::int64_t>(bytes.size()));
    }
}

#endif

}  // namespace
