// Runs the built programs in scratch directories, or tarel in-process, and captures the
// exit status and both streams.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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
    // RLIMIT_NOFILE, soft then hard: the descriptors the program may have open at once.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> openFiles = {};
    // Signals the program starts with ignored, as a caller may leave them (nohup: SIGHUP).
    std::vector<int> ignoredSignals = {};
};

// Where the program's standard output and error go: a descriptor of this process handed
// on as it is (a pipe, /dev/full), closedStream for none at all, or, when unset, a file read
// back into the RunResult. Standard input is /dev/null, or closed with inputClosed.
inline constexpr int closedStream = -1;
struct StandardStreams {
    std::optional<int> out;
    std::optional<int> err;
    bool inputClosed = false;
};

// tarel built beside the tests, started and not waited for, so that a test can
// signal it while it works. Its arguments follow argv[0]; its working directory is `cwd`,
// so relative names land there. It starts with SIGINT, SIGTERM, SIGHUP, SIGPIPE and
// SIGXFSZ at their defaults (whatever this process has) and standard input /dev/null.
class StartedProgram {
public:
    StartedProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits = {},
                   const StandardStreams& streams = {});
    // Any built program, with `extraEnvironment` ("NAME=value") in its environment.
    StartedProgram(const std::string& binary, const std::vector<std::string>& extraEnvironment,
                   const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits = {},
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

// Whether a process is asleep, as /proc tells its state: waiting in a call (a read, an open
// of a FIFO) for something to happen.
bool isAsleep(pid_t pid);

// The programs built beside the tests.
enum class Program { Tarel, RaxisInfo, RaxisFrames, RaxisStack };

// Where a built program is, as runProgram starts it; "" when it is not built in this tree.
std::string programPath(Program program);

// Starts a built program with `args` after argv[0], standard input from /dev/null. The run's
// working directory is `cwd`, so relative names land there. Throws if the program was not
// built in this tree.
RunResult runProgram(Program program, const std::filesystem::path& cwd, const std::vector<std::string>& args,
                     const Limits& limits = {});
// The same for tarel.
RunResult runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits = {});
RunResult runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams);
// The same run through tarel::runTarel in this process, with `cwd` as the working directory
// for its duration, as the run fuzz target runs it. No limits: they would bind the tests.
RunResult runInProcess(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// runProgram, then the promises every run keeps (testkit/run_contract: files in `cwd`
// unchanged, an existing errorLog only grown, status 0 or 1 and 0 exactly with the success
// line), each one broken reported as a test failure.
RunResult checkedRun(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits = {});
RunResult checkedRun(const std::filesystem::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams);

// checkedRun on tarel_faulty, the test build in which TAREL_FAULT="FILE.CALL:n" makes the
// n-th call of one kind on one of the run's files fail ("output.write:2", "file2.lseek:1"),
// and "new[]:n" the n-th nothrow array allocation (support/fault_injection.cpp tells how
// each fails and what is counted).
RunResult checkedFaultyRun(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                           const std::string& fault);

// The words of a command line written as a shell reads it: blanks part them, single quotes
// keep a word's blanks; no shell is started.
std::vector<std::string> words(const std::string& line);

// The ten-argument call with "-rax" in front.
std::vector<std::string> tarelArgs(const std::string& file1, const std::string& c1, const std::string& file2,
                                   const std::string& c2, const std::string& dx, const std::string& dz,
                                   const std::string& pad, const std::string& output, const std::string& errorLog);

std::string readText(const std::filesystem::path& path);
// "" when the file does not exist.
std::string readTextIfAny(const std::filesystem::path& path);

// "tarel/YYYY-MM-DD" for today, as the program stamps it. A run may cross midnight: take it
// before and after the run and accept either.
std::string todayStamp();

}  // namespace e2e
