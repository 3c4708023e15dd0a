// Linked into tarel_faulty, the test build of the program, whose link routes the calls
// below here with the linker's --wrap; the shipped program's code is the same in both.
//
// TAREL_FAULT="FILE.CALL:n" makes the n-th CALL on one of the run's files fail the way the
// system lets it fail; every other call goes through. FILE is the file a stream or a
// descriptor was opened as, told by the path it was opened with: file1, file2, output and
// errorLog are the paths of arguments 2, 4, 9 and 10 (where two arguments name the same
// path, its first open is the first of them, its second the next). Calls on other files,
// and on the standard streams, are neither counted nor failed. Each file counts each call
// apart, so "output.write:2" is the second write to the output whatever the inputs do.
//   write      writes nothing, returns -1, errno ENOSPC (a full disk).
//   shortwrite the file's writes counted; the n-th writes only its first byte and returns 1.
//   zerowrite  the file's writes counted; the n-th writes nothing and returns 0.
//   close      closes the descriptor, then reports -1, errno EIO (data lost on the way out).
//   fclose     closes the stream, then reports EOF, errno EIO.
//   fseeko     does not move, returns -1, errno EIO.
//   lseek      the same (a plain input's seek past the block it holds, the output's to its start).
//   ftruncate  does not cut, returns -1, errno EIO.
// TAREL_FAULT="new[]:n" fails the n-th nothrow array allocation (aligned or not), wherever
// it is made: it returns nullptr.
// Without TAREL_FAULT nothing fails; a malformed one ends the program with status 125
// before it does anything.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

extern "C" {
std::FILE* __real_fopen(const char* path, const char* mode);
std::FILE* __real_fopen64(const char* path, const char* mode);
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_close(int fd);
int __real_fclose(std::FILE* stream);
int __real_fseeko(std::FILE* stream, off_t offset, int whence);
int __real_fseeko64(std::FILE* stream, off_t offset, int whence);
off_t __real_lseek(int fd, off_t offset, int whence);
off_t __real_lseek64(int fd, off_t offset, int whence);
int __real_ftruncate(int fd, off_t length);
int __real_ftruncate64(int fd, off_t length);
ssize_t __real_write(int fd, const void* data, std::size_t size);
void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void* __real__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                const std::nothrow_t& tag) noexcept;
}

namespace {

// The run's files, by the argument that names each.
enum Role { File1, File2, Output, ErrorLog, Roles, NoRole = Roles };
constexpr const char* roleNames[Roles] = {"file1", "file2", "output", "errorLog"};
constexpr int roleArguments[Roles] = {2, 4, 9, 10};

// shortwrite and zerowrite are ways for a write to fail: they count as writes.
enum Call { Write, Close, Fclose, Fseeko, Lseek, Ftruncate, Calls };
enum class Failure { Fails, WritesOne, WritesNone };

struct Fault {
    Role role = NoRole;  // NoRole with call Calls: an allocation
    int call = -1;
    Failure failure = Failure::Fails;
    long long nth = 0;
};

struct FaultName {
    const char* name;
    Call call;
    Failure failure;
};
constexpr FaultName faultNames[] = {
    {"write", Write, Failure::Fails},          {"shortwrite", Write, Failure::WritesOne},
    {"zerowrite", Write, Failure::WritesNone}, {"close", Close, Failure::Fails},
    {"fclose", Fclose, Failure::Fails},        {"fseeko", Fseeko, Failure::Fails},
    {"lseek", Lseek, Failure::Fails},          {"ftruncate", Ftruncate, Failure::Fails},
};

bool countIn(std::string_view text, long long& count) {
    if (text.empty()) return false;
    count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || count > 1'000'000'000) return false;
        count = count * 10 + (c - '0');
    }
    return count > 0;
}

bool parseFault(std::string_view request, Fault& fault) {
    const std::size_t colon = request.rfind(':');
    if (colon == std::string_view::npos || !countIn(request.substr(colon + 1), fault.nth)) return false;
    const std::string_view what = request.substr(0, colon);
    if (what == "new[]") {
        fault.call = Calls;
        return true;
    }
    const std::size_t dot = what.find('.');
    if (dot == std::string_view::npos) return false;
    for (int r = 0; r < Roles; ++r)
        if (what.substr(0, dot) == roleNames[r]) fault.role = static_cast<Role>(r);
    for (const FaultName& f : faultNames) {
        if (what.substr(dot + 1) != f.name) continue;
        fault.call = f.call;
        fault.failure = f.failure;
    }
    return fault.role != NoRole && fault.call >= 0;
}

Fault faultFromEnvironment() {
    const char* request = std::getenv("TAREL_FAULT");
    if (!request || !*request) return {};
    Fault fault;
    if (parseFault(request, fault)) return fault;
    std::fprintf(stderr,
                 "TAREL_FAULT=\"%s\" is neither FILE.CALL:n (FILE one of file1 file2 output errorLog, CALL one of "
                 "write shortwrite zerowrite close fclose fseeko lseek ftruncate) nor new[]:n\n",
                 request);
    std::_Exit(125);
}

const Fault& fault() {
    static const Fault f = faultFromEnvironment();
    return f;
}
// Read at start-up, so that a malformed TAREL_FAULT stops the program before it does anything.
[[maybe_unused]] const Fault& faultAtStart = fault();

// The paths of the run's files, as the program was called.
const char* rolePaths[Roles] = {};

// glibc calls each function of .init_array with the program's argc, argv and envp.
void rememberRolePaths(int argc, char** argv, char**) {
    for (int r = 0; r < Roles; ++r)
        if (roleArguments[r] < argc) rolePaths[r] = argv[roleArguments[r]];
}
[[gnu::used, gnu::section(".init_array")]] void (*rememberAtStart)(int, char**, char**) = rememberRolePaths;

// What is open as each file: its stream (if opened as one) and its descriptor; -1 and null
// while it is not open. Each file is opened once in a run.
struct Opened {
    bool wasOpened = false;
    std::FILE* stream = nullptr;
    int fd = -1;
};
Opened opened[Roles];

Role roleOfPath(const char* path) {
    for (int r = 0; r < Roles; ++r)
        if (!opened[r].wasOpened && rolePaths[r] && std::strcmp(path, rolePaths[r]) == 0) return static_cast<Role>(r);
    return NoRole;
}

Role roleOfStream(const std::FILE* stream) {
    for (int r = 0; r < Roles; ++r)
        if (stream && opened[r].stream == stream) return static_cast<Role>(r);
    return NoRole;
}

Role roleOfDescriptor(int fd) {
    for (int r = 0; r < Roles; ++r)
        if (fd >= 0 && opened[r].fd == fd) return static_cast<Role>(r);
    return NoRole;
}

std::FILE* noteOpenedStream(const char* path, std::FILE* stream) {
    const Role role = stream ? roleOfPath(path) : NoRole;
    if (role != NoRole) opened[role] = {true, stream, fileno(stream)};
    return stream;
}

int noteOpenedDescriptor(const char* path, int fd) {
    const Role role = fd >= 0 ? roleOfPath(path) : NoRole;
    if (role != NoRole) opened[role] = {true, nullptr, fd};
    return fd;
}

void forget(Role role) {
    if (role == NoRole) return;
    opened[role].stream = nullptr;
    opened[role].fd = -1;
}

// Counts the call on the file; the failure it is to meet, if this is the one.
const Failure* failureNow(Role role, Call call) {
    static long long seen[Roles][Calls] = {};
    if (role == NoRole) return nullptr;
    const bool now = ++seen[role][call] == fault().nth && fault().role == role && fault().call == call;
    return now ? &fault().failure : nullptr;
}

bool failsNow(Role role, Call call) { return failureNow(role, call) != nullptr; }

bool allocationFailsNow() {
    static long long seen = 0;
    return ++seen == fault().nth && fault().call == Calls;
}

int failWithIoError() {
    errno = EIO;
    return -1;
}

}  // namespace

extern "C" {

std::FILE* __wrap_fopen(const char* path, const char* mode) { return noteOpenedStream(path, __real_fopen(path, mode)); }
std::FILE* __wrap_fopen64(const char* path, const char* mode) {
    return noteOpenedStream(path, __real_fopen64(path, mode));
}

// open and open64 alike; the mode argument is there only where the call may create a file.
#define TAREL_OPEN_NOTED(realOpen)                                                            \
    std::va_list arguments;                                                                   \
    va_start(arguments, flags);                                                               \
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0; \
    va_end(arguments);                                                                        \
    return noteOpenedDescriptor(path, realOpen(path, flags, mode))

int __wrap_open(const char* path, int flags, ...) { TAREL_OPEN_NOTED(__real_open); }
int __wrap_open64(const char* path, int flags, ...) { TAREL_OPEN_NOTED(__real_open64); }

int __wrap_close(int fd) {
    const Role role = roleOfDescriptor(fd);
    const bool fails = failsNow(role, Close);
    forget(role);
    const int closed = __real_close(fd);
    return fails ? failWithIoError() : closed;
}

ssize_t __wrap_write(int fd, const void* data, std::size_t size) {
    if (const Failure* failure = failureNow(roleOfDescriptor(fd), Write)) {
        switch (*failure) {
            case Failure::Fails: errno = ENOSPC; return -1;
            case Failure::WritesNone: return 0;
            case Failure::WritesOne:
                if (size > 1) return __real_write(fd, data, 1);
                break;
        }
    }
    return __real_write(fd, data, size);
}

int __wrap_fclose(std::FILE* stream) {
    const Role role = roleOfStream(stream);
    const bool fails = failsNow(role, Fclose);
    forget(role);
    const int closed = __real_fclose(stream);
    if (fails) {
        errno = EIO;
        return EOF;
    }
    return closed;
}

// With 64-bit file offsets glibc's headers call the 64 forms; both are counted as one.
int __wrap_fseeko(std::FILE* stream, off_t offset, int whence) {
    return failsNow(roleOfStream(stream), Fseeko) ? failWithIoError() : __real_fseeko(stream, offset, whence);
}
int __wrap_fseeko64(std::FILE* stream, off_t offset, int whence) {
    return failsNow(roleOfStream(stream), Fseeko) ? failWithIoError() : __real_fseeko64(stream, offset, whence);
}
off_t __wrap_lseek(int fd, off_t offset, int whence) {
    return failsNow(roleOfDescriptor(fd), Lseek) ? failWithIoError() : __real_lseek(fd, offset, whence);
}
off_t __wrap_lseek64(int fd, off_t offset, int whence) {
    return failsNow(roleOfDescriptor(fd), Lseek) ? failWithIoError() : __real_lseek64(fd, offset, whence);
}
int __wrap_ftruncate(int fd, off_t length) {
    return failsNow(roleOfDescriptor(fd), Ftruncate) ? failWithIoError() : __real_ftruncate(fd, length);
}
int __wrap_ftruncate64(int fd, off_t length) {
    return failsNow(roleOfDescriptor(fd), Ftruncate) ? failWithIoError() : __real_ftruncate64(fd, length);
}

// operator new[](std::size_t, const std::nothrow_t&)
void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return allocationFailsNow() ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}
// operator new[](std::size_t, std::align_val_t, const std::nothrow_t&)
void* __wrap__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                const std::nothrow_t& tag) noexcept {
    return allocationFailsNow() ? nullptr : __real__ZnamSt11align_val_tRKSt9nothrow_t(size, alignment, tag);
}

}  // extern "C"
