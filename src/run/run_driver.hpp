// One run of tarel: the ten-argument protocol, the fixed sequence of stages and the
// failure routine. A failure writes its messages, closes what is open in the documented
// order and unwinds to runTarel as RunEnded, so a whole run can be called in-process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "raxis/ip_header.hpp"
#include "raxis/pixel_codec.hpp"

namespace tarel {

inline constexpr const char* programName = "tarel";
inline constexpr const char* bannerTitle = "Data Subtract after Shift Image";
inline constexpr const char* bannerVersion = "v1.54a_12/6/2001";
inline constexpr const char* bannerNotice = "combines two R-AXIS images into a third";

// An owned C stream; close() reports whether everything reached the file.
class File {
public:
    File() = default;
    explicit File(std::FILE* stream) : stream_(stream) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }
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

struct RunSettings {
    std::string file1Name;
    std::string file2Name;
    std::string outputName;
    std::string errorLogName;
    double coefficient1 = 0.0;
    double coefficient2 = 0.0;
    std::int32_t xOffset = 0;
    std::int32_t zOffset = 0;
    std::int32_t pad = 0;
    bool autoOffset = false;
};

struct InputImage {
    int fileNumber = 1;
    File stream;
    raxis::HeaderRecord record;
    raxis::PixelCodec codec;
    std::int64_t expectedPosition = 0;
};

// Where notices and pre-errorLog failures go: stdout and stderr for the program.
struct RunStreams {
    std::FILE* out;
    std::FILE* err;
};

struct Run {
    explicit Run(RunStreams s) : streams(s) {
        file1.fileNumber = 1;
        file2.fileNumber = 2;
    }
    RunStreams streams;
    RunSettings settings;
    InputImage file1;
    InputImage file2;
    File errorLog;
    File output;
    std::int32_t headerLength = 0;
    std::int64_t dataOffset = 0;
    std::int32_t outputRecordLength = 0;
    std::int32_t outputLineValues = 0;
    std::int32_t linesWritten = 0;
};

// Thrown once a failure has been fully reported and every stream is closed.
struct RunEnded {
    int status;
};

// The whole program: argv[0] is the program name, argv[1..] the arguments.
int runTarel(int argc, const char* const argv[], RunStreams streams);

[[noreturn]] void failRun(Run& run, const char* message);
void logMessage(Run& run, const char* message);
// Closes the errorLog last and ends the run with status 1.
[[noreturn]] void endRun(Run& run);

bool looksNumeric(std::string_view text);
double toDouble(std::string_view text);
std::int32_t toInt32(std::string_view text);

struct OffsetChoice {
    bool autoOffset = false;
    std::int32_t xOffset = 0;
    std::int32_t zOffset = 0;
};

struct ArgumentTexts {
    std::string_view coefficient1, coefficient2, xOffset, zOffset, pad;
};

// Image sizes after header normalisation; explicit offsets must leave an overlap.
struct ImageSizes {
    std::int32_t w1, h1, w2, h2;
};

std::optional<OffsetChoice> parseRunArguments(const ArgumentTexts& texts, const ImageSizes& sizes);

bool centresRecorded(const raxis::IpHeader& file1, const raxis::IpHeader& file2);
// Offsets from file 1's centre to file 2's, rounded half up.
OffsetChoice autoOffset(const raxis::IpHeader& file1, const raxis::IpHeader& file2);

void printBanner(std::FILE* stream);

}  // namespace tarel
