// The compressions an input may be stored in: one list, each row saying how a file of that
// kind begins, what it is called, the suffix its tool gives a file and whether this build
// decodes it. The stream opener, raxis-info, raxis-frames, the tests' compressors and the
// fuzz targets all take their kinds from here.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

namespace raxis {

enum class Compression { None, Gzip, Bzip2, Xz, Zstd };

class InputStream;

// Asked when a signal interrupts a read of a file (a pipe that waits for data, with a
// handler installed without SA_RESTART): true ends that read there, short and with the
// file's error set, so the caller can stop; false, or none given, reads on.
using ReadInterrupted = bool (*)();

// Makes the stream that decodes `file`, which it then owns. `kept` holds the first bytes
// already read from a file that cannot seek back to them (empty for one that can).
using DecoderFactory = std::unique_ptr<InputStream> (*)(std::FILE* file, std::span<const unsigned char> kept,
                                                        ReadInterrupted endsRead);

struct CompressionFormat {
    Compression kind;
    std::string_view name;                 // as raxis-info reports it
    std::string_view suffix;               // of a file its tool writes, without the dot
    std::span<const unsigned char> magic;  // the first bytes of every stream of it
    DecoderFactory decoder;                // null where this build has no decoder for it

    bool built() const { return decoder != nullptr; }
};

// Every compression, in a fixed order (the fuzz targets number them by it).
std::span<const CompressionFormat> compressionFormats();

// The row of a kind; null for None.
const CompressionFormat* formatOf(Compression kind);

// The compression whose magic number begins these bytes; None for anything else,
// fewer bytes than a magic number included.
Compression detectCompression(std::span<const unsigned char> firstBytes);

// The row's name: "gzip", "bzip2", "xz", "zstd"; "plain" for None.
const char* compressionName(Compression compression);

// Whether this build decodes compressed inputs; without the decoders (TAREL_COMPRESSION off)
// a compressed file is read as the plain bytes it holds.
bool decodesCompressedInputs();

}  // namespace raxis
