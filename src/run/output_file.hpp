// The output file on its descriptor, for the program and for a frame written from Python
// alike: created exclusively, its header record written claiming no lines, its lines
// appended through an OutputBuffer, then block 1 rewritten with the real count; or, after
// a failure, cut back to the lines on disk, or removed. Each step says whether it failed,
// errno telling why; the caller words the failure.
#pragma once

#include <cstdint>
#include <string>

#include "run/output_buffer.hpp"
#include "run/output_plan.hpp"

namespace tarel {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A file created and not kept is removed.
    ~OutputFile() { remove(); }

    // Creates path, which must not exist: an existing name, a dangling link included, is
    // never opened for writing, and no other process can slip a file in between check and
    // create. False with errno (EEXIST for an existing name).
    bool create(const std::string& path);

    enum class HeaderWrite { Written, NoMemory, Failed };
    // The header record as it will be, except that it claims no lines (recordCount and
    // zPixels 0) until completeHeader, so a file cut off outright never claims a line it lacks.
    HeaderWrite writeHeader(const OutputPlan& plan);
    // The buffer the lines go through, right after the header record; false when its memory
    // cannot be had.
    bool startLines(const OutputPlan& plan);
    OutputBuffer& lines() { return lines_; }
    // Once every line is on disk: block 1 rewritten with the real count, which makes the
    // file the finished output byte for byte.
    bool completeHeader(const OutputPlan& plan);
    // Keeps the first `lines` lines, those on disk, as a shorter well-formed file: a line
    // cut short by a failed write is cut off, and block 1 claims the lines kept.
    bool keepLines(const OutputPlan& plan, std::int32_t lines);

    // Closes the descriptor; false when the close reported that data was lost. The file
    // stays until it is kept or removed.
    bool close();
    // The file is the caller's from now on: it is no longer removed.
    void keep() { created_ = false; }
    // Closes the descriptor if it is open and removes the file if it was created.
    void remove();

private:
    // Block 1 claiming `lines` lines, written over the file's first block.
    bool rewriteBlock1(const OutputPlan& plan, std::int32_t lines);

    std::string path_;
    int fd_ = -1;
    bool created_ = false;  // the file at path_ is this run's, to be kept or removed
    OutputBuffer lines_;
};

}  // namespace tarel
