// Runs tarel as a whole, either as the built program in a scratch directory or
// in-process, and captures its exit status and both streams.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A fresh directory, removed with everything in it when the object goes.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& dir() const { return work_; }
    std::filesystem::path operator/(const std::string& name) const { return work_ / name; }

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
};

// Resource limits set in the program's process before it starts.
struct Limits {
    // RLIMIT_FSIZE in bytes: a write past it fails as on a full disk.
    std::optional<std::uint64_t> fileSize;
    // With a limit, SIGXFSZ is ignored from the start as a caller may leave it; false leaves
    // it at its default, which kills a process that does not deal with it itself.
    bool ignoreFileSizeSignal = true;
};

// Where the program's standard output and error go: a descriptor of this process handed
// on as it is (a pipe, /dev/full), or, when unset, a file read back into the RunResult.
struct StandardStreams {
    std::optional<int> out;
    std::optional<int> err;
};

// The program built beside the tests, started and not waited for, so that a test can
// signal it while it works. Its arguments follow argv[0]; its working directory is `cwd`,
// so relative names land there. It starts with SIGINT, SIGTERM, SIGHUP, SIGPIPE and
// SIGXFSZ at their defaults (whatever this process has) and standard input /dev/null.
class StartedProgram {
public:
    StartedProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits = {},
                   const StandardStreams& streams = {});
    // A program still running is killed and reaped.
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    pid_t pid() const { return pid_; }
    // Whether it has ended; reaps it when it has.
    bool ended();
    // Waits for the end: the exit status, or 128 + the signal that ended it, and the streams
    // that went to files.
    RunResult wait();

private:
    pid_t pid_ = -1;
    int wstatus_ = 0;
    bool reaped_ = false;
    std::string outName_, errName_;
};

// StartedProgram, waited for.
RunResult runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const Limits& limits = {});
RunResult runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams);
// The same run through tarel::runTarel in this process (names are taken as given).
RunResult runInProcess(const std::vector<std::string>& args);

// runProgram, then checks what must hold after any run: every file that was in `cwd`
// before is unchanged (inputs, an existing output), except that an existing errorLog has
// only grown; the status is 0 or 1, and it is 0 exactly when the success line was appended.
// Violations are reported as test failures.
RunResult checkedRun(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const Limits& limits = {});
RunResult checkedRun(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams);

// The ten-argument call with "-rax" in front.
std::vector<std::string> tarelArgs(const std::string& file1, const std::string& c1, const std::string& file2,
                                   const std::string& c2, const std::string& dx, const std::string& dz,
                                   const std::string& pad, const std::string& output, const std::string& errorLog);

std::string readText(const std::filesystem::path& path);
// "" when the file does not exist.
std::string readTextIfAny(const std::filesystem::path& path);

// "tarel/YYYY-MM-DD" for today, as the program stamps it.
std::string todayStamp();

}  // namespace e2e
