#include "support/e2e_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include <map>

#include "run/run_driver.hpp"

#ifndef TAREL_BINARY
#error "TAREL_BINARY must name the built program"
#endif

namespace e2e {

namespace fs = std::filesystem;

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

std::string readTextIfAny(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    return readText(path);
}

namespace {

int temporaryFile(std::string& name, const char* pattern) {
    name = pattern;
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    return fd;
}

}  // namespace

StartedProgram::StartedProgram(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                               const StandardStreams& streams) {
    const int outFd = streams.out ? *streams.out : temporaryFile(outName_, "/tmp/tarel-out-XXXXXX");
    const int errFd = streams.err ? *streams.err : temporaryFile(errName_, "/tmp/tarel-err-XXXXXX");
    std::vector<char*> argv;
    std::string program = TAREL_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // Dispositions and the mask survive exec: start from the defaults a caller gives.
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) std::signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (limits.fileSize) {
            // An ignored signal stays ignored across exec; the failing write then reports EFBIG.
            if (limits.ignoreFileSizeSignal) std::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{static_cast<rlim_t>(*limits.fileSize), static_cast<rlim_t>(*limits.fileSize)};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (!streams.out) close(outFd);
    if (!streams.err) close(errFd);
}

StartedProgram::~StartedProgram() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wstatus_, 0);
    }
    if (!outName_.empty()) std::remove(outName_.c_str());
    if (!errName_.empty()) std::remove(errName_.c_str());
}

bool StartedProgram::ended() {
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
    result.status = WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : 128 + WTERMSIG(wstatus_);
    if (!outName_.empty()) result.out = readText(outName_);
    if (!errName_.empty()) result.err = readText(errName_);
    return result;
}

RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams) {
    return StartedProgram(cwd, args, limits, streams).wait();
}

RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits) {
    return runProgram(cwd, args, limits, StandardStreams{});
}

namespace {
std::string drain(std::FILE* stream) {
    std::string text;
    std::rewind(stream);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, n);
    std::fclose(stream);
    return text;
}
}  // namespace

RunResult runInProcess(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"tarel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult result;
    result.status = tarel::runTarel(static_cast<int>(argv.size()), argv.data(), tarel::RunStreams{out, err});
    result.out = drain(out);
    result.err = drain(err);
    return result;
}

namespace {
std::map<fs::path, std::string> snapshot(const fs::path& dir) {
    std::map<fs::path, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            if (in) files[fs::relative(it->path(), dir)] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}
}  // namespace

RunResult checkedRun(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits) {
    return checkedRun(cwd, args, limits, StandardStreams{});
}

RunResult checkedRun(const fs::path& cwd, const std::vector<std::string>& args, const Limits& limits,
                     const StandardStreams& streams) {
    const std::map<fs::path, std::string> before = snapshot(cwd);
    const RunResult result = runProgram(cwd, args, limits, streams);
    const std::map<fs::path, std::string> after = snapshot(cwd);
    fs::path logPath;
    if (args.size() == 10) logPath = fs::path(args[9]).lexically_normal();
    if (logPath.is_absolute()) logPath = fs::relative(logPath, cwd);
    const std::string success = "     ... Finished Successfully.\n";
    std::string appended;
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        if (name == logPath) {
            if (now == after.end() || now->second.compare(0, bytes.size(), bytes) != 0)
                ADD_FAILURE() << "errorLog " << name << " lost or changed earlier bytes";
            else
                appended = now->second.substr(bytes.size());
            continue;
        }
        if (now == after.end())
            ADD_FAILURE() << name << " existed before the run and is gone";
        else if (now->second != bytes)
            ADD_FAILURE() << name << " existed before the run and was changed";
    }
    if (!before.count(logPath)) {
        const auto now = after.find(logPath);
        if (now != after.end()) appended = now->second;
    }
    EXPECT_TRUE(result.status == 0 || result.status == 1) << "exit status " << result.status;
    const bool succeeded = appended.size() >= success.size() &&
                           appended.compare(appended.size() - success.size(), success.size(), success) == 0;
    EXPECT_EQ(result.status == 0, succeeded) << "status " << result.status << " with errorLog tail: " << appended;
    EXPECT_EQ(appended.find(success) == std::string::npos || succeeded, true)
        << "success line in a failed run's log";
    return result;
}

std::vector<std::string> tarelArgs(const std::string& file1, const std::string& c1, const std::string& file2,
                                   const std::string& c2, const std::string& dx, const std::string& dz,
                                   const std::string& pad, const std::string& output, const std::string& errorLog) {
    return {"-rax", file1, c1, file2, c2, dx, dz, pad, output, errorLog};
}

std::string todayStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string("tarel/") + text;
}

}  // namespace e2e
