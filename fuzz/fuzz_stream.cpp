// Arbitrary bytes through the input streams, so that every decoder meets broken, cut and
// hostile streams: reads of many sizes, positioning forward and back, and finish(), in an
// order the input chooses. Each step is checked against one straight reading of the same
// bytes: the same bytes at the same positions, positions that count what was read, and the
// same verdict however the stream was read.
//
// Input: a byte n, then n % 16 step bytes, then the file. A step's low two bits choose:
//   0 read 2^(s % 18) bytes (from s = 36 on as a view), 1 skip 2^(s % 20) bytes forward, 2 go to
//   s * 997, 3 finish()
// where s is the step's other six bits. With bit 4 of n set the file arrives through a pipe,
// which is read forward: it may refuse to go back past its first 2048 bytes, and nothing
// is read from it after finish().
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "raxis/input_stream.hpp"
#include "support.hpp"

namespace {

using fuzz::require;

// Enough to hold any file the fuzzer makes, uncompressed; a stream that decodes to more is
// checked up to here.
constexpr std::size_t referenceLimit = std::size_t{16} << 20;

// A file in memory that behaves as one on disk (fmemopen does not: it refuses positions past
// its end, and stdio then loses its place).
std::unique_ptr<raxis::InputStream> open(std::span<const std::uint8_t> file) {
    const int fd = memfd_create("tarel-fuzz-stream", 0);
    require(fd >= 0, "a memory file");
    require(file.empty() || write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()), "write it");
    require(lseek(fd, 0, SEEK_SET) == 0, "back to its start");
    std::FILE* stream = fdopen(fd, "rb");
    require(stream != nullptr, "a stream on it");
    return raxis::adoptInputStream(stream);
}

// The same file through a pipe; small enough for the pipe's buffer (the fuzzer's longest
// input), so it is all there before the reading starts.
std::unique_ptr<raxis::InputStream> openPiped(std::span<const std::uint8_t> file) {
    int ends[2];
    require(pipe(ends) == 0, "a pipe");
    require(file.size() <= 65536, "a file the pipe holds");
    require(file.empty() || write(ends[1], file.data(), file.size()) == static_cast<ssize_t>(file.size()), "write it");
    close(ends[1]);
    std::FILE* stream = fdopen(ends[0], "rb");
    require(stream != nullptr, "a stream on it");
    return raxis::adoptInputStream(stream);
}

struct Reference {
    std::vector<std::uint8_t> bytes;  // the stream's data as far as one straight reading gets
    bool complete = false;            // the whole of it (not stopped at referenceLimit)
    raxis::StreamStatus verdict = raxis::StreamStatus::Ok;
};

Reference readStraight(std::span<const std::uint8_t> file) {
    Reference r;
    auto stream = open(file);
    if (!stream) return r;
    std::vector<std::uint8_t> piece(1 << 16);
    while (r.bytes.size() < referenceLimit) {
        const std::size_t got = stream->read(piece.data(), piece.size());
        if (got == 0) {
            r.complete = true;
            break;
        }
        r.bytes.insert(r.bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    }
    r.verdict = stream->finish();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t stepCount = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::span<const std::uint8_t> steps(data + 1, stepCount);
    const std::span<const std::uint8_t> file(data + 1 + stepCount, size - 1 - stepCount);

    const Reference reference = readStraight(file);
    const bool piped = (data[0] & 16) != 0;
    auto stream = piped ? openPiped(file) : open(file);
    if (!stream) return 0;
    const auto firstBytes = file.subspan(0, std::min<std::size_t>(file.size(), 6));
    if (raxis::decodesCompressedInputs())
        require(stream->compression() == raxis::detectCompression(firstBytes),
                "compression recognised by the first bytes");
    else
        require(stream->compression() == raxis::Compression::None, "no decoding without the decoders");
    const bool plain = stream->compression() == raxis::Compression::None;
    // A plain stream is the file's bytes themselves.
    if (plain)
        require(reference.complete && reference.bytes.size() == file.size() &&
                    std::equal(file.begin(), file.end(), reference.bytes.begin()),
                "a plain stream reads as the file");

    std::vector<std::uint8_t> buffer;
    std::int64_t reached = 0;  // the furthest position so far
    auto check = [&](raxis::StreamStatus verdict) {
        require(verdict == reference.verdict, "the same verdict however the stream is read");
        require(stream->status() == verdict, "finish() gives the status");
    };
    for (const std::uint8_t step : steps) {
        const unsigned s = step >> 2;
        const std::int64_t at = stream->position();
        require(at >= 0, "a position");
        reached = std::max(reached, at);
        switch (step & 3) {
            case 0: {
                if (s >= 36) {
                    // A view: all the bytes asked for or none, where a read would give them.
                    const std::size_t size = std::size_t{1} << (s % 18);
                    const auto from = static_cast<std::size_t>(at);
                    const bool held = from + size <= reference.bytes.size();
                    if (const unsigned char* bytes = stream->view(size)) {
                        require(stream->position() == at + static_cast<std::int64_t>(size), "a view moves past it");
                        require(held && std::memcmp(bytes, reference.bytes.data() + from, size) == 0,
                                "a view of the same bytes at the same position");
                    } else {
                        require(stream->position() == at, "no view, nothing read");
                        require(!(plain && !piped && held && size <= 256 * 1024), "a plain file gives whole views");
                    }
                    break;
                }
                buffer.assign(std::size_t{1} << (s % 18), 0);
                const std::size_t got = stream->read(buffer.data(), buffer.size());
                require(got <= buffer.size(), "no more than asked for");
                require(stream->position() == at + static_cast<std::int64_t>(got), "the position counts what was read");
                const auto from = static_cast<std::size_t>(at);
                if (got > 0 && from + got <= reference.bytes.size())
                    require(std::memcmp(buffer.data(), reference.bytes.data() + from, got) == 0,
                            "the same bytes at the same position");
                // A good stream gives all it holds; a corrupt or cut one may stop early.
                if (reference.complete && reference.verdict == raxis::StreamStatus::Ok) {
                    const std::size_t held = from < reference.bytes.size() ? reference.bytes.size() - from : 0;
                    require(got == std::min(buffer.size(), held), "a good stream reads whole");
                }
                break;
            }
            case 1:
            case 2: {
                const std::int64_t to = (step & 3) == 1 ? at + (std::int64_t{1} << (s % 20)) : std::int64_t{s} * 997;
                // A file can go anywhere from 0 on, and so can a compressed stream that is not
                // found corrupt on the way.
                if (stream->skipTo(to))
                    require(stream->position() == to, "positioned where asked");
                else
                    require((!plain && stream->status() == raxis::StreamStatus::Corrupt) ||
                                (piped && to < reached && reached > 2048),
                            "only a corrupt stream refuses, or a pipe going back past its start");
                break;
            }
            default: {
                const raxis::StreamStatus verdict = stream->finish();
                require(stream->position() == at, "finish() does not move");
                check(verdict);
                break;
            }
        }
        if (piped && (step & 3) == 3) break;
    }
    check(stream->finish());
    return 0;
}
