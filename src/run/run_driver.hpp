// One run of tarel: the ten-argument protocol and the fixed sequence of its stages.
#pragma once

#include <cstdio>

#include "run/run_state.hpp"

namespace tarel {

// The whole program: argv[0] is the program name, argv[1..] the arguments. Returns the
// exit status; notices and early failures go to `streams`. Signal dispositions are left
// as the caller has them: the program's main sets them first (installProgramSignals).
int runTarel(int argc, const char* const argv[], RunStreams streams);

// The banner, on a host whose byte order is not recognised.
void printBanner(std::FILE* stream);

}  // namespace tarel
