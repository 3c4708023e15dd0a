// What the fuzz targets share: a broken promise aborts, naming itself, so that libFuzzer keeps
// the input as a crash; and a scratch folder of the process's own.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// PREFIX<pid> under the temporary directory (TMPDIR), made on the first call and removed at
// exit. libFuzzer may end a process without running exit handlers (a time limit, a forked
// job), so the folders of processes that are gone are swept then. One prefix a process.
inline const std::filesystem::path& scratchFolder(const std::string& prefix) {
    namespace fs = std::filesystem;
    // Never destroyed, so the exit handler below can still name it.
    static const fs::path& folder = *new fs::path([&prefix] {
        std::error_code ignored;
        const fs::path temporary = fs::temp_directory_path(ignored);
        require(!temporary.empty(), "a temporary directory");
        for (const auto& entry : fs::directory_iterator(temporary, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), ignored);
        }
        const fs::path made = temporary / (prefix + std::to_string(getpid()));
        fs::remove_all(made, ignored);
        require(fs::create_directory(made, ignored), "a scratch folder");
        return made;
    }());
    static const bool cleanupRegistered = std::atexit([] {
                                              std::error_code ignored;
                                              fs::remove_all(folder, ignored);
                                          }) == 0;
    require(cleanupRegistered, "an exit handler");
    return folder;
}

}  // namespace fuzz
