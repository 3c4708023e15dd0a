// Compressed forms of a file's bytes, made in memory with the libraries that decode them
// (zlib, libbz2, liblzma, libzstd): for the tests, the fuzz harness and the frame tool.
// Built only where the decoders are (the CMake target tarel_compress).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raxis/input_stream.hpp"

namespace tools {

using Bytes = std::vector<std::uint8_t>;

// The bytes as one stream of `kind`, with the checks its standard tool writes by default: a gzip
// member (level 6; CRC-32 and length), a bzip2 stream (blocks of 100k, so that a few hundred
// kilobytes span several), an xz stream (the fastest preset, whose encoder needs a few MiB;
// CRC-64), a zstd frame (level 3; content checksum). None gives the bytes themselves.
// Throws std::runtime_error when a library fails (out of memory).
Bytes compressBytes(std::span<const std::uint8_t> data, raxis::Compression kind);

// Where the checks that follow all the data begin in a stream compressBytes made: gzip's
// CRC-32 and length, bzip2's end-of-stream marker and combined CRC, xz's block check, index
// and footer, zstd's content checksum. A stream cut there holds every byte of its data.
std::size_t trailerStart(std::span<const std::uint8_t> stream, raxis::Compression kind);

// A stream of `kind` (Xz or Zstd) holding the bytes and declaring a decoder window of exactly
// `window` bytes whatever their size: xz's dictionary size in the block header, zstd's window
// descriptor of a frame whose blocks are stored raw (its content size stated, so that a decoder
// that accepts the window needs no more than the content). Throws std::invalid_argument for
// another kind or a size the format cannot state.
Bytes compressDeclaringWindow(std::span<const std::uint8_t> data, raxis::Compression kind, std::uint64_t window);

}  // namespace tools
