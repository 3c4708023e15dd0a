// What one run owns from its start to its end: the two inputs, the errorLog and the
// output, which the routines that end a failed run close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "raxis/input_stream.hpp"
#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"
#include "run/messages.hpp"
#include "run/output_file.hpp"

namespace tarel {

// An owned C stream; close() reports whether everything reached the file.
class OwnedStream {
public:
    OwnedStream() = default;
    explicit OwnedStream(std::FILE* stream) : stream_(stream) {}
    OwnedStream(const OwnedStream&) = delete;
    OwnedStream& operator=(const OwnedStream&) = delete;
    ~OwnedStream() { close(); }
    std::FILE* get() const { return stream_; }
    bool isOpen() const { return stream_ != nullptr; }
    bool close() {
        if (!stream_) return true;
        const bool ok = std::fclose(stream_) == 0;
        stream_ = nullptr;
        return ok;
    }
    void reset(std::FILE* stream) {
        close();
        stream_ = stream;
    }

private:
    std::FILE* stream_ = nullptr;
};

// One open input. The driver opens it and reads its header; the line loop reads its lines.
struct InputImage {
    int fileNumber = 1;                          // 1 or 2: picks the wording of its messages
    std::unique_ptr<raxis::InputStream> stream;  // plain or decompressed as it is read
    raxis::HeaderRecord record;                  // both blocks, in host order once read
    raxis::PixelCodec codec;                     // chosen by the driver from the header's rato
    // Where the stream must stand after the last read: advanced by every read, set anew
    // after each positioning; a read is judged by comparing the two.
    std::int64_t expectedPosition = 0;
};

// Where notices and the failures before the errorLog is open go: stdout and stderr for
// the program, other streams for a run called in-process.
struct RunStreams {
    std::FILE* out;
    std::FILE* err;
};

// What the failure routines close or remove, and where they write: the streams, the
// errorLog, both inputs and the output. Everything else a stage needs comes in its
// signature.
struct RunResources {
    explicit RunResources(RunStreams s) : streams(s) {
        file1.fileNumber = 1;
        file2.fileNumber = 2;
    }
    RunStreams streams;
    InputImage file1;
    InputImage file2;
    OwnedStream errorLog;  // opened first by the driver (line-buffered), closed last on every way out
    OutputFile output;     // created by createOutputFile; closed and kept by the driver, or removed by a failure
};

// Thrown once a failure has been fully reported and every stream is closed; runTarel
// turns it into the exit status, so a whole run can be called in-process.
struct RunEnded {
    int status;
};

// Appends to the errorLog when it is open.
void logMessage(RunResources& run, const char* message);
// A notice or message for standard output or standard error, written out at once: the
// caller may read it while the run goes on, and nothing is left to go out at exit. A
// stream that cannot take it loses it, and the run goes on by its own rules.
void printFlushed(std::FILE* stream, const char* text);
void closeInputs(RunResources& run);
// Closes the errorLog; false, after Message::ErrorLogUnwritable on standard error,
// when it did not take everything the run wrote to it.
bool closeErrorLog(RunResources& run);
// Closes the errorLog, then ends the run with status 1.
[[noreturn]] void endRun(RunResources& run);
// The failure of a run with no output yet: the message to the errorLog, file 1 and
// file 2 closed, then the errorLog, and the run ends with status 1.
[[noreturn]] void failRun(RunResources& run, const char* message);

}  // namespace tarel
