// What every run of tarel promises its caller, whatever its inputs: checked from outside
// after a run by the end-to-end harness (as test failures) and by the run fuzz target (as
// an abort). Free of any test framework so that both can use it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace contract {

// The regular files under a directory (links are not followed), by name relative to it,
// with their bytes. Files that cannot be read are left out.
using Snapshot = std::map<std::filesystem::path, std::string>;
Snapshot snapshot(const std::filesystem::path& dir);

// The promises a run broke, one line each, or none. `before` and `after` are snapshots of
// its working directory `dir`; `args` are its arguments after argv[0], the errorLog's name
// tenth. Every file that was there before is unchanged, except that an existing errorLog
// has only grown; the status is 0 or 1, and it is 0 exactly when the run appended the
// success line, which ends what it appended and is nowhere in what a failed run appended.
std::vector<std::string> brokenPromises(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                        const Snapshot& before, const Snapshot& after, int status);

}  // namespace contract
