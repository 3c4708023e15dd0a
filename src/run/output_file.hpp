// The output file: geometry, exclusive creation, header record, and what is left on
// disk when a run fails after the output exists.
#pragma once

#include <cstdint>

#include "run/run_state.hpp"

namespace tarel {

// A centre outside [0, pixels) is moved to the nearest edge pixel; NaN goes to the far edge.
float clampCentre(float centre, std::int32_t pixels);

void prepareOutputGeometry(Run& run);
void createOutputFile(Run& run);
// The header record as it will be, except that it claims no lines (recordCount and
// zPixels 0) until completeOutputHeader, so an output cut off outright claims none.
void writeOutputHeader(Run& run);
// Once every line is written: block 1 rewritten with the real count, which makes the file
// the finished output byte for byte; a failed rewrite removes the output.
void completeOutputHeader(Run& run);

// Keeps the lines written so far as a shorter well-formed file, or removes an output
// without lines, then ends the run with status 1.
[[noreturn]] void salvageOutput(Run& run, const char* message);
// The failure of a run whose output must not stay: the message to the errorLog, file 1,
// file 2 and the output closed, the output removed, " Output File is not created or
// removed.\n" to the errorLog, then the errorLog closed and the run ended with status 1.
[[noreturn]] void abandonOutput(Run& run, const char* message);

}  // namespace tarel
