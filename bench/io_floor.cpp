// The I/O floor of a tarel run: opens, reads, seeks, position checks and writes of the
// same sizes and order as the program makes for `tarel -rax FILE1 c1 FILE2 c2 DX DZ pad
// OUTPUT log` on well-formed inputs (whole records, no errorLog, no salvage), with no
// pixel arithmetic, so that a run's time can be set against what its I/O alone costs.
//
//   tarel_io_floor FILE1 FILE2 DX DZ OUTPUT
//
// And, as the floor's own yardstick, a plain copy of the same bytes: both inputs read whole
// and file 1 written out, in 256 KiB reads and writes, with nothing else.
//
//   tarel_io_floor --copy FILE1 FILE2 OUTPUT
//
// Only well-formed inputs are expected; any trouble ends with status 1.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "raxis/byte_order.hpp"
#include "raxis/input_stream.hpp"
#include "raxis/ip_header.hpp"
#include "run/line_kernels.hpp"
#include "run/output_buffer.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tarel_io_floor: %s\n", what);
    std::exit(1);
}

// Read as the program reads its inputs: through the input stream's blocks.
struct Input {
    std::unique_ptr<raxis::InputStream> stream;
    raxis::HeaderRecord record;
    std::int64_t expected = 0;
};

void openInput(Input& in, const char* name, bool hostLittleEndian) {
    in.stream = raxis::openInputStream(name);
    if (!in.stream) fail("cannot open an input");
    auto readBlock = [&in](void* destination) {
        in.stream->read(destination, raxis::blockSize);
        in.expected += static_cast<std::int64_t>(raxis::blockSize);
        return in.stream->position() == in.expected;
    };
    if (!raxis::readHeaderRecord(readBlock, in.record, hostLittleEndian)) fail("short header");
}

bool readRecord(Input& in, unsigned char* buffer, std::int64_t length) {
    in.stream->read(buffer, static_cast<std::size_t>(length));
    in.expected += length;
    return in.stream->position() == in.expected;
}

// A record only read from, as the program takes file 2's: from the stream's buffer where it lies whole there.
bool viewRecord(Input& in, unsigned char* buffer, std::int64_t length) {
    if (in.stream->view(static_cast<std::size_t>(length))) {
        in.expected += length;
        return true;
    }
    return readRecord(in, buffer, length);
}

int plainCopy(const char* file1, const char* file2, const char* output) {
    constexpr std::size_t piece = 256 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[piece]);
    const int out = ::open(output, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) fail("cannot create the output");
    for (const char* name : {file1, file2}) {
        const int in = ::open(name, O_RDONLY);
        if (in < 0) fail("cannot open an input");
        for (;;) {
            const ssize_t n = ::read(in, buffer.get(), piece);
            if (n < 0) fail("read");
            if (n == 0) break;
            if (name == file1 && ::write(out, buffer.get(), static_cast<std::size_t>(n)) != n) fail("write");
        }
        ::close(in);
    }
    return ::close(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--copy") return plainCopy(argv[2], argv[3], argv[4]);
    if (argc != 6) fail("usage: tarel_io_floor FILE1 FILE2 DX DZ OUTPUT, or --copy FILE1 FILE2 OUTPUT");
    const bool hostLittleEndian = raxis::probeHostByteOrder() == raxis::HostByteOrder::LittleEndian;
    const std::int32_t dx = std::atoi(argv[3]);
    const std::int32_t dz = std::atoi(argv[4]);
    Input file1;
    Input file2;
    openInput(file1, argv[1], hostLittleEndian);
    openInput(file2, argv[2], hostLittleEndian);
    const raxis::IpHeader& h1 = file1.record.header;
    const raxis::IpHeader& h2 = file2.record.header;
    const std::int64_t record1 = h1.recordLength;
    const std::int64_t record2 = h2.recordLength;
    const std::int32_t outputBytes = raxis::outputRecordLength(h1.xPixels, file1.record.oldLayout);
    if (record1 > (1 << 20) || record2 > (1 << 20) || record1 < outputBytes) fail("records this long are not timed");

    std::FILE* out = std::fopen(argv[5], "wbx");
    if (!out) fail("cannot create the output");
    std::setvbuf(out, nullptr, _IONBF, 0);
    std::unique_ptr<unsigned char[]> zeros(new unsigned char[static_cast<std::size_t>(outputBytes)]());
    std::fwrite(&file1.record.header, 1, raxis::blockSize, out);
    std::fwrite(&file1.record.block2, 1, raxis::blockSize, out);
    std::fwrite(zeros.get(), 1, static_cast<std::size_t>(outputBytes) - 2 * raxis::blockSize, out);
    zeros.reset();

    file1.expected = record1;
    if (!file1.stream->skipTo(record1) || file1.stream->position() != file1.expected) fail("seek");
    file2.expected = raxis::lineOffset(std::max(dz, 0), record2);
    if (!file2.stream->skipTo(file2.expected) || file2.stream->position() != file2.expected) fail("seek");

    const tarel::OverlapBands bands =
        tarel::overlapBands(h1.xPixels, h1.recordCount, h2.xPixels, h2.recordCount, dx, dz);
    std::unique_ptr<unsigned char[]> line1(new unsigned char[static_cast<std::size_t>(record1)]);
    std::unique_ptr<unsigned char[]> line2(new unsigned char[static_cast<std::size_t>(record2)]);
    tarel::OutputBuffer lines;
    if (!lines.allocate(fileno(out), outputBytes, static_cast<std::size_t>(outputBytes), tarel::outputBufferBytes))
        fail("no memory for the output buffer");
    // As the program: file 1's records straight into the output's room where they are as
    // long as output lines, many in one read; else one by one, copied there.
    const bool direct = record1 == outputBytes;
    for (std::int32_t z = 0; z < h1.recordCount;) {
        std::int32_t granted = 0;
        unsigned char* room = lines.reserve(direct ? h1.recordCount - z : 1, granted);
        if (!room) fail("write");
        if (direct) {
            file1.stream->read(room, static_cast<std::size_t>(granted * record1));
            file1.expected += granted * record1;
            if (file1.stream->position() != file1.expected) fail("file 1 too short");
        }
        for (std::int32_t i = 0; i < granted; ++i, ++z) {
            if (!direct) {
                if (!readRecord(file1, line1.get(), record1)) fail("file 1 too short");
                std::memcpy(room + static_cast<std::size_t>(i) * static_cast<std::size_t>(outputBytes), line1.get(),
                            static_cast<std::size_t>(outputBytes));
            }
            if (z >= bands.rowBegin && z < bands.rowEnd && !viewRecord(file2, line2.get(), record2))
                fail("file 2 too short");
            lines.commitLine();
        }
    }
    if (!lines.flush()) fail("write");
    // The header is written claiming no lines, and block 1 again once they are all there.
    if (fseeko(out, 0, SEEK_SET) != 0 ||
        std::fwrite(&file1.record.header, 1, raxis::blockSize, out) != raxis::blockSize)
        fail("write");
    return std::fclose(out) == 0 ? 0 : 1;
}
