// The program's output: each step of the OutputFile with the program's messages, and what
// is left on disk when a run fails after the output exists.
#pragma once

#include <cstdint>
#include <string>

#include "run/output_plan.hpp"
#include "run/run_state.hpp"

namespace tarel {

// Creates the output, which must not exist yet.
void createOutputFile(RunResources& run, const std::string& name);
// The header record, claiming no lines until completeOutputHeader.
void writeOutputHeader(RunResources& run, const OutputPlan& plan);
// Once every line is written: block 1 rewritten with the real count; a failed rewrite
// removes the output.
void completeOutputHeader(RunResources& run, const OutputPlan& plan);

// Keeps the first `lines` lines, those on disk, as a shorter well-formed file, or removes
// an output without lines, then ends the run with status 1.
[[noreturn]] void salvageOutput(RunResources& run, const OutputPlan& plan, std::int32_t lines, const char* message);
// The failure of a run whose output must not stay: the message to the errorLog, file 1,
// file 2 and the output closed, the output removed, Message::OutputRemoved to the
// errorLog, then the errorLog closed and the run ended with status 1.
[[noreturn]] void abandonOutput(RunResources& run, const char* message);

}  // namespace tarel
