// One input image as the program reads it: its header record read and judged, then its
// records one by one. Each step gives the program's message for a failure (nullptr for
// none), so the driver, the line loop and an in-memory read report the same texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "run/run_state.hpp"

namespace tarel {

// Reads both header blocks from the start of image.stream, into host order.
const char* readInputHeader(InputImage& image, bool hostLittleEndian);
// Repairs and bounds of the header, then the codec its rato gives.
const char* checkInputHeader(InputImage& image);
// A header refused for what it says may rest on wrong bytes that a compressed input handed
// out before its checks could tell, so the refusal is believed only once the inputs it rests
// on are found whole: the first of `images` that is not whole and sound (each decoded to its
// end to find out), whose read error is then the failure; null when all are.
const InputImage* firstUnsound(std::initializer_list<InputImage*> images);

// A record's worth of room, or less for a huge record, whose unused tail is then read in pieces.
struct LineBuffer {
    std::unique_ptr<std::uint16_t[]> values;
    std::size_t capacityBytes = 0;

    // Room for a record of recordLength bytes, at least `atLeast`; false when the memory cannot be had.
    bool allocate(std::int64_t recordLength, std::int64_t atLeast);
};

// Reads one whole record of recordLength bytes into `bytes` (room for `capacity`): the
// first `keep` bytes are the record's, bytes past them may be overwritten by the rest of the
// record. Success is judged by the stream position afterwards, as for every read.
bool readRecord(InputImage& image, unsigned char* bytes, std::size_t capacity, std::size_t keep,
                std::int64_t recordLength);
bool readRecord(InputImage& image, LineBuffer& buffer, std::size_t keep, std::int64_t recordLength);

// Up to `count` whole records of recordLength bytes in one read, into `bytes`: how many
// were read whole, as judged by the stream position afterwards.
std::int32_t readRecords(InputImage& image, unsigned char* bytes, std::int32_t count, std::int64_t recordLength);

// The same for a record only read from: its first `keep` bytes where the stream's buffer
// holds the whole record (no copy), else in `buffer`. Null when the record could not be read.
const std::uint16_t* viewRecord(InputImage& image, LineBuffer& buffer, std::size_t keep, std::int64_t recordLength);

// " Input File N Read Error.\n" for a record that could not be read because the stream is
// corrupt, the too-short message otherwise.
const char* recordReadError(const InputImage& image);
const char* readError(const InputImage& image);

}  // namespace tarel
