// Linked into tarel_faulty, the test build of the program, whose link routes the calls
// below here with the linker's --wrap; the shipped program's code is the same in both.
//
// TAREL_FAULT="function:n" makes the n-th call of one function fail the way the system
// lets it fail; every other call goes through. Without TAREL_FAULT nothing fails.
//   fwrite     returns 0, errno ENOSPC (a full disk). Only writes to files count: the
//              compilers turn fputs of a fixed text to stdout or stderr into fwrite.
//   write      writes nothing, returns -1, errno ENOSPC. Only writes to regular files
//              count (the C library's own writes under its streams are not wrapped).
//   shortwrite the same writes counted; the n-th writes only its first byte and returns 1.
//   zerowrite  the same writes counted; the n-th writes nothing and returns 0.
//   fclose     closes the stream, then reports EOF, errno EIO (data lost on the way out).
//   fseeko     does not move, returns -1, errno EIO.
//   lseek      the same (a plain input's seek past the block it holds).
//   ftruncate  does not cut, returns -1, errno EIO.
//   new[]      the nothrow array forms (aligned or not) return nullptr.
// A malformed TAREL_FAULT ends the program with status 125 before it does anything.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
std::size_t __real_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream);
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

enum Call { Fwrite, Write, ShortWrite, ZeroWrite, Fclose, Fseeko, Lseek, Ftruncate, NewArray, Calls };
const char* const callNames[Calls] = {"fwrite", "write", "shortwrite", "zerowrite", "fclose",
                                      "fseeko", "lseek", "ftruncate",  "new[]"};

struct Fault {
    int call = -1;
    long long nth = 0;
};

Fault faultFromEnvironment() {
    const char* request = std::getenv("TAREL_FAULT");
    if (!request || !*request) return {};
    const char* colon = std::strchr(request, ':');
    if (colon) {
        for (int c = 0; c < Calls; ++c) {
            const std::size_t length = std::strlen(callNames[c]);
            if (static_cast<std::size_t>(colon - request) != length || std::strncmp(request, callNames[c], length) != 0)
                continue;
            char* end = nullptr;
            const long long nth = std::strtoll(colon + 1, &end, 10);
            if (nth > 0 && end != colon + 1 && *end == '\0') return {c, nth};
        }
    }
    std::fprintf(stderr,
                 "TAREL_FAULT=\"%s\" is not function:n with one of fwrite write shortwrite zerowrite fclose "
                 "fseeko lseek ftruncate new[]\n",
                 request);
    std::_Exit(125);
}

const Fault& fault() {
    static const Fault f = faultFromEnvironment();
    return f;
}
// Read at start-up, so that a malformed TAREL_FAULT stops the program before it does anything.
[[maybe_unused]] const Fault& faultAtStart = fault();

// Counts the call; true for the one that is to fail.
bool failsNow(Call call) {
    static long long seen[Calls] = {};
    return ++seen[call] == fault().nth && fault().call == call;
}

int failWithIoError() {
    errno = EIO;
    return -1;
}

}  // namespace

extern "C" {

std::size_t __wrap_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
    if (stream != stdout && stream != stderr && failsNow(Fwrite)) {
        errno = ENOSPC;
        return 0;
    }
    return __real_fwrite(data, size, count, stream);
}

ssize_t __wrap_write(int fd, const void* data, std::size_t size) {
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const bool fails = failsNow(Write), writesOne = failsNow(ShortWrite), writesNone = failsNow(ZeroWrite);
        if (fails) {
            errno = ENOSPC;
            return -1;
        }
        if (writesNone) return 0;
        if (writesOne && size > 1) return __real_write(fd, data, 1);
    }
    return __real_write(fd, data, size);
}

int __wrap_fclose(std::FILE* stream) {
    if (failsNow(Fclose)) {
        __real_fclose(stream);
        errno = EIO;
        return EOF;
    }
    return __real_fclose(stream);
}

// With 64-bit file offsets glibc's headers call the 64 forms; both are counted as one.
int __wrap_fseeko(std::FILE* stream, off_t offset, int whence) {
    return failsNow(Fseeko) ? failWithIoError() : __real_fseeko(stream, offset, whence);
}
int __wrap_fseeko64(std::FILE* stream, off_t offset, int whence) {
    return failsNow(Fseeko) ? failWithIoError() : __real_fseeko64(stream, offset, whence);
}
off_t __wrap_lseek(int fd, off_t offset, int whence) {
    return failsNow(Lseek) ? failWithIoError() : __real_lseek(fd, offset, whence);
}
off_t __wrap_lseek64(int fd, off_t offset, int whence) {
    return failsNow(Lseek) ? failWithIoError() : __real_lseek64(fd, offset, whence);
}
int __wrap_ftruncate(int fd, off_t length) {
    return failsNow(Ftruncate) ? failWithIoError() : __real_ftruncate(fd, length);
}
int __wrap_ftruncate64(int fd, off_t length) {
    return failsNow(Ftruncate) ? failWithIoError() : __real_ftruncate64(fd, length);
}

// operator new[](std::size_t, const std::nothrow_t&)
void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return failsNow(NewArray) ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}
// operator new[](std::size_t, std::align_val_t, const std::nothrow_t&)
void* __wrap__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                const std::nothrow_t& tag) noexcept {
    return failsNow(NewArray) ? nullptr : __real__ZnamSt11align_val_tRKSt9nothrow_t(size, alignment, tag);
}

}  // extern "C"
