// Inputs that arrive through pipes (FIFOs here, as `<(zcat frame.img.gz)` gives them): the
// run must be the one the same bytes give from files, for records shorter than the header
// too, whose first line lies inside the header record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raxis/input_stream.hpp"
#include "support/e2e_harness.hpp"
#include "testkit/raxis_fixture.hpp"

#if defined(TAREL_COMPRESSION)
#include "tools/compress.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Order;

// Writes `bytes` into a new FIFO at `path` once a reader opens it, then closes it. A reader
// that never comes, or goes before the end, leaves the rest unwritten. The writer is a process
// of its own, not a thread: the test then forks tarel from a single thread, which a fork
// under a user-mode emulator needs (a fork beside a running thread can hang its child there).
class FifoFeeder {
public:
    FifoFeeder(const fs::path& path, const Bytes& bytes) {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            std::signal(SIGPIPE, SIG_IGN);  // a reader that went early is no failure of the test
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
    }
    // A writer still waiting for its reader is ended; one that is done is only collected.
    ~FifoFeeder() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

private:
    pid_t pid_ = -1;
};

struct Outcome {
    int status = -1;
    std::string out, err, log;
    Bytes output;
    bool operator==(const Outcome&) const = default;
};

std::vector<std::string> args(const std::string& file1, const std::string& file2, const std::string& dz) {
    return e2e::tarelArgs(file1, "1.5", file2, "-1", "2", dz, "3", "c.img", "log");
}

Outcome outcomeIn(const e2e::Scratch& scratch, const e2e::RunResult& r) {
    std::error_code ec;
    return {r.status, r.out, r.err, e2e::readTextIfAny(scratch / "log"),
            fs::exists(scratch / "c.img", ec) ? fixture::readFile(scratch / "c.img") : Bytes{}};
}

Outcome fromFiles(const Bytes& a, const Bytes& b, const std::string& dz) {
    e2e::Scratch scratch;
    fixture::writeFile(scratch / "a.img", a);
    fixture::writeFile(scratch / "b.img", b);
    return outcomeIn(scratch, e2e::checkedRun(scratch.dir(), args("a.img", "b.img", dz)));
}

// The FIFOs lie outside the run's directory, which the run's checks read whole.
Outcome fromPipes(const Bytes& a, const Bytes& b, const std::string& dz) {
    e2e::Scratch pipes;
    e2e::Scratch scratch;
    const FifoFeeder feed1(pipes / "a.img", a);
    const FifoFeeder feed2(pipes / "b.img", b);
    Outcome o = outcomeIn(
        scratch, e2e::runProgram(scratch.dir(), args((pipes / "a.img").string(), (pipes / "b.img").string(), dz)));
    // The run line names the inputs as given.
    const std::string named = "tarel on " + (pipes / "a.img").string() + " and " + (pipes / "b.img").string();
    if (o.log.compare(0, named.size(), named) == 0) o.log.replace(0, named.size(), "tarel on a.img and b.img");
    return o;
}

fixture::RaxisFile image(std::int32_t width, std::int32_t recordLength, std::uint16_t base) {
    fixture::RaxisFile f;
    f.headerOrder = Order::Little;
    f.pixelOrder = Order::Little;
    f.xPixels = width;
    f.zPixels = 6;
    f.recordLength = recordLength;
    f.rato = 8.0f;
    for (std::int32_t i = 0; i < width * f.zPixels; ++i)
        f.pixels.push_back(static_cast<std::uint16_t>(base + i % 1000 + (i % 97 == 0 ? 0x8000 : 0)));
    return f;
}

Bytes packed(const Bytes& plain, [[maybe_unused]] raxis::Compression kind) {
#if defined(TAREL_COMPRESSION)
    if (kind != raxis::Compression::None) return tools::compressBytes(plain, kind);
#endif
    return plain;
}

TEST(Pipes, InputsThroughPipesGiveTheRunOfTheirBytes) {
    struct Row {
        const char* what;
        std::int32_t width, recordLength;
        std::size_t file1Length;  // 0: whole
        std::string dz = "0";
    };
    const Row rows[] = {
        {"records of the header's length", 700, 2048, 0},
        {"records shorter than the header", 300, 1024, 0},
        {"file 1 cut inside its fourth line", 300, 1024, 2048 + 3 * 1024 + 100},
        // File 2's first needed line lies 30 000 bytes past its header: skipped in pieces.
        {"file 2 from its sixth line on", 3000, 6000, 0, "5"},
    };
    std::vector<raxis::Compression> kinds{raxis::Compression::None};
    if (raxis::decodesCompressedInputs())
        kinds.insert(kinds.end(), {raxis::Compression::Gzip, raxis::Compression::Zstd});
    for (const Row& r : rows) {
        fixture::RaxisFile one = image(r.width, r.recordLength, 10);
        if (r.file1Length) one.length = r.file1Length;
        const Bytes a = one.build(), b = image(r.width, r.recordLength, 500).build();
        const Outcome expected = fromFiles(a, b, r.dz);
        ASSERT_EQ(expected.status, r.file1Length ? 1 : 0) << r.what << ": " << expected.log;
        for (const raxis::Compression kind : kinds) {
            SCOPED_TRACE(std::string(r.what) + ", " + raxis::compressionName(kind));
            const Outcome piped = fromPipes(packed(a, kind), packed(b, kind), r.dz);
            EXPECT_TRUE(piped == expected) << "status " << piped.status << ", errorLog:\n" << piped.log;
        }
    }
}

}  // namespace
