// What tarel says about itself: the usage lines after a refused argument list, the help
// and the version, asked for by a lone -h, --help or --version.
#pragma once

#include <cstdio>

namespace tarel {

// The project's version, as CMake was told it.
const char* projectVersion();

enum class InfoRequest { None, Help, Version };

// A lone -h or --help, or a lone --version; anything else is a run to judge.
InfoRequest infoRequest(int argc, const char* const argv[]);

void printUsage(std::FILE* stream);
void printHelp(std::FILE* stream);
void printVersion(std::FILE* stream);

// Prints what was asked for; the status to end with: 0, or 1 when the stream refused it.
int answerInfoRequest(InfoRequest request, std::FILE* stream);

}  // namespace tarel
