// The output file: geometry, exclusive creation, header record, and what is left on
// disk when a run fails after the output exists.
#pragma once

#include <cstdint>

#include "run/run_driver.hpp"

namespace tarel {

// The larger of twice the width and the header length; rounded up to 512 for the old layout.
std::int32_t outputRecordLengthFor(std::int32_t xPixels, bool oldLayout, std::int32_t headerLength);
// A centre outside [0, pixels) is moved to the nearest edge pixel; NaN goes to the far edge.
float clampCentre(float centre, std::int32_t pixels);

void prepareOutputGeometry(Run& run);
void createOutputFile(Run& run);
void writeOutputHeader(Run& run);

// Keeps the lines written so far as a shorter well-formed file, or removes an output
// without lines, then ends the run with status 1.
[[noreturn]] void salvageOutput(Run& run, const char* message);
// Closes and removes the output, logging message first; ends the run with status 1.
[[noreturn]] void abandonOutput(Run& run, const char* message);

}  // namespace tarel
