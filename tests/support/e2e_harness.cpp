/*
 * Runs a program under test and hands back its exit status and output as a RunResult. The
 * runProgram overloads build a StartedProgram, which forks and execs in its constructor, and then
 * call wait(), which reaps the child and reads its output files. runInProcess makes the call
 * inside this process instead and collects the output through temporary streams. The checked
 * variants go through checkedRunOf, which takes a snapshot of the working directory on either side
 * of the run and reports each broken promise to gtest. A StartedProgram owns its child and its
 * capture files until it is destroyed, so results must be read before then.
 */
#include "support/e2e_harness.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "run/run_driver.hpp"
#include "testkit/run_contract.hpp"

#ifndef TAREL_BINARY
#error "TAREL_BINARY must name the built program"
#endif
// The tools are optional parts of the tree.
#ifndef RAXIS_INFO_BINARY
#define RAXIS_INFO_BINARY ""
#endif
#ifndef RAXIS_FRAMES_BINARY
#define RAXIS_FRAMES_BINARY ""
#endif
#ifndef RAXIS_STACK_BINARY
#define RAXIS_STACK_BINARY ""
#endif

namespace e2e {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so it needs a writable string, and root_ is set only after it
// has succeeded. Tests get work_, one level down: a file written to its parent still falls under
// root_ and is removed with it.
Scratch::Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tarel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
}

Scratch::~Scratch() {
    std::error_code ignored;
    // Restore permissions a test may have taken away, so removal can go through.
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // is_directory follows symbolic links, so links are ruled out separately; otherwise the
        // permissions of a target outside the tree would change. The iterator enters a directory
        // only on the next increment, after its permissions are back.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path whose existence cannot be determined also gives "", but a file that exists and cannot be
// opened still throws.
std::string readTextIfAny(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    return readText(path);
}

namespace {

// The environment of this process, with `extra` ("NAME=value") in place of any of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    auto sameName = [](const std::string& entry, const std::string& x) {
        // The length takes in the '=', so "A=1" replaces "A=0" but leaves "AB=0" alone. Each extra
        // entry must therefore hold an '='.
        const std::size_t name = x.find('=') + 1;
        return entry.compare(0, name, x, 0, name) == 0;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return sameName(entry, x); }))
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

namespace {

// mkstemp writes the final name into `name`, a member of StartedProgram. A name that is not empty
// later tells wait() and the destructor that there is a capture file to read and remove.
int temporaryFile(std::string& name, const char* pattern) {
    name = pattern;
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    return fd;
}

}  // namespace

StartedProgram::StartedProgram(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                               const StandardStreams& streams)
    : StartedProgram(TAREL_BINARY, {}, cwd, args, limits, streams) {}

StartedProgram::StartedProgram(const std::string& binary, const std::vector<std::string>& extraEnvironment,
                               const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                               const StandardStreams& streams) {
    const int outFd = streams.out ? *streams.out : temporaryFile(outName_, "/tmp/tarel-out-XXXXXX");
    const int errFd = streams.err ? *streams.err : temporaryFile(errName_, "/tmp/tarel-err-XXXXXX");
    // argv and envp hold pointers into `program`, `copies` and `environment`, which must not
    // change or go away before the exec. All of it is built ahead of the fork so that the child
    // need not allocate memory.
    std::vector<char*> argv;
    std::string program = binary;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentWith(extraEnvironment);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child leaves this block only through execve or _exit, so it never runs this process's
    // destructors or exit handlers, nor flushes its buffered streams a second time.
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // If this process had one of descriptors 0 to 2 closed, open may have returned that
        // number; closing it here would undo the stream just set up.
        if (devNull > 2) close(devNull);
        if (streams.inputClosed) close(0);
        // With closedStream the dup2 above failed and left the inherited descriptor in place, so
        // it has to be closed explicitly.
        if (outFd == closedStream) close(1);
        if (errFd == closedStream) close(2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // Dispositions and the mask survive exec: start from the defaults a caller gives.
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) std::signal(number, SIG_DFL);
        // Comes after the loop that sets defaults, so a signal in both lists ends up ignored.
        for (const int number : limits.ignoredSignals) std::signal(number, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (limits.fileSize) {
            // An ignored signal stays ignored across exec; the failing write then reports EFBIG.
            if (limits.ignoreFileSizeSignal) std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are equal, so an unprivileged program cannot raise it again. It
            // also binds the capture files, since standard output and error are then regular
            // files.
            const rlimit size{static_cast<rlim_t>(*limits.fileSize), static_cast<rlim_t>(*limits.fileSize)};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
        }
        if (limits.openFiles) {
            const rlimit files{static_cast<rlim_t>(limits.openFiles->first),
                               static_cast<rlim_t>(limits.openFiles->second)};
            if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
        }
        // No PATH search takes place, and a relative binary path is resolved from cwd because the
        // chdir has already happened. A failed exec shows up in wait() as status 127, a failed
        // setup step as 126.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Only descriptors opened here are closed; those passed in through `streams` stay with the
    // caller.
    if (!streams.out) close(outFd);
    if (!streams.err) close(errFd);
}

StartedProgram::~StartedProgram() {
    // Once a child is reaped its pid may belong to another process, so kill is sent only while
    // reaped_ is false.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wstatus_, 0);
    }
    if (!outName_.empty()) std::remove(outName_.c_str());
    if (!errName_.empty()) std::remove(errName_.c_str());
}

bool StartedProgram::ended() {
    // WNOHANG makes waitpid return 0 while the child runs. When it returns the pid, wstatus_ is
    // kept for a later wait(), which then skips its own waitpid.
    if (!reaped_ && waitpid(pid_, &wstatus_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

RunResult StartedProgram::wait() {
    if (!reaped_) {
        while (waitpid(pid_, &wstatus_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    RunResult result;
    // A program ended by SIGKILL (9) gives 137. The files are read only after the end, so the text
    // is complete; a stream the caller supplied leaves its field empty.
    result.status = WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : 128 + WTERMSIG(wstatus_);
    if (!outName_.empty()) result.out = readText(outName_);
    if (!errName_.empty()) result.err = readText(errName_);
    return result;
}

bool isAsleep(pid_t pid) {
    // The state follows the name, which is in parentheses and may hold any byte.
    const std::string stat = readTextIfAny("/proc/" + std::to_string(pid) + "/stat");
    // In "7 (a)b) S 1" the last ')' is at index 6 and the state at 8, past one blank. A process
    // that is gone gives empty text and so false.
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

std::string programPath(Program program) {
    switch (program) {
        case Program::Tarel: return TAREL_BINARY;
        case Program::RaxisInfo: return RAXIS_INFO_BINARY;
        case Program::RaxisFrames: return RAXIS_FRAMES_BINARY;
        case Program::RaxisStack: return RAXIS_STACK_BINARY;
    }
    return "";
}

RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits) {
    return runProgram(Program::Tarel, cwd, args, limits);
}

RunResult runProgram(Program which, const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits) {
    const std::string program = programPath(which);
    // Caught before the fork, since an exec of an empty path would only show as status 127, like a
    // result of the program itself.
    if (program.empty()) throw std::runtime_error("that program is not built in this tree");
    return StartedProgram(program, {}, cwd, args, limits, {}).wait();
}

RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams) {
    return StartedProgram(cwd, args, limits, streams).wait();
}

namespace {
// Takes over the stream: it reads from the start, whatever position the writer left, and closes
// it, which also deletes a tmpfile.
std::string drain(std::FILE* stream) {
    std::string text;
    std::rewind(stream);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, n);
    std::fclose(stream);
    return text;
}
}  // namespace

RunResult runInProcess(const fs::path& cwd, const std::vector<std::string>& args) {
    std::vector<const char*> argv{"tarel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Back to the test's own directory however the run ends.
    struct Within {
        // Initialised before the constructor body changes directory, so it holds the old one. The
        // working directory belongs to the whole process, so other threads see the change too.
        fs::path previous = fs::current_path();
        explicit Within(const fs::path& dir) { fs::current_path(dir); }
        ~Within() {
            std::error_code ignored;
            fs::current_path(previous, ignored);
        }
    } within(cwd);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!out || !err) throw std::runtime_error("tmpfile failed");
    RunResult result;
    result.status = tarel::runTarel(static_cast<int>(argv.size()), argv.data(), tarel::RunStreams{out, err});
    result.out = drain(out);
    result.err = drain(err);
    return result;
}

namespace {
template <class Run>
RunResult checkedRunOf(const fs::path& cwd, const std::vector<std::string>& args, Run&& run) {
    // `run` must return only after the program has ended, or the second snapshot would miss later
    // writes. ADD_FAILURE does not stop the test, so every broken promise is reported and the
    // result is still returned.
    const contract::Snapshot before = contract::snapshot(cwd);
    const RunResult result = run();
    const contract::Snapshot after = contract::snapshot(cwd);
    for (const std::string& broken : contract::brokenPromises(cwd, args, before, after, result.status))
        ADD_FAILURE() << broken;
    return result;
}
}  // namespace

RunResult checkedRun(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits) {
    return checkedRunOf(cwd, args, [&] { return runProgram(cwd, args, limits); });
}

RunResult checkedRun(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams) {
    return checkedRunOf(cwd, args, [&] { return runProgram(cwd, args, limits, streams); });
}

RunResult checkedFaultyRun(const fs::path& cwd, const std::vector<std::string>& args, const std::string& fault) {
#ifdef TAREL_FAULTY_BINARY
    // The fault is set in the child's environment alone and replaces any TAREL_FAULT inherited
    // from this process.
    return checkedRunOf(
        cwd, args, [&] { return StartedProgram(TAREL_FAULTY_BINARY, {"TAREL_FAULT=" + fault}, cwd, args).wait(); });
#else
    throw std::runtime_error("no tarel_faulty in this build: the linker has no --wrap");
#endif
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    // Kept apart from `word` being empty so that '' yields an empty word while a run of blanks
    // yields none: a 'b c' '' gives "a", "b c" and "". Quotes may also sit inside a word: x'y z'w
    // gives "xy zw".
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) out.push_back(word);
    return out;
}

std::vector<std::string> tarelArgs(const std::string& file1, const std::string& c1, const std::string& file2,
                                   const std::string& c2, const std::string& dx, const std::string& dz,
                                   const std::string& pad, const std::string& output, const std::string& errorLog) {
    // With the program name at index 0, file1, file2, output and errorLog land at arguments 2, 4,
    // 9 and 10, the positions roleArguments in the fault injection relies on.
    return {"-rax", file1, c1, file2, c2, dx, dz, pad, output, errorLog};
}

std::string todayStamp() {
    const std::time_t now = std::time(nullptr);
    // Uses local time, so the day depends on the time zone, which a started program inherits
    // through its environment.
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string("tarel/") + text;
}

}  // namespace e2e
