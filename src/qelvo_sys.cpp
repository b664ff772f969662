#include "qelvo_sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#ifndef QELVO_NO_GETRANDOM
#include <sys/random.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace qelvo::sys {
namespace {

// open() is variadic in the C library; the table wants a fixed signature.
int openFile(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// The kernel's random bytes, without waiting for its pool.
ssize_t randomBytes(void *out, size_t size) {
#ifdef QELVO_NO_GETRANDOM
    // A C library without getrandom() (older uClibc-ng): the same source
    // through its device node.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t filled = ::read(fd, out, size);
    ::close(fd);
    return filled;
#else
    return ::getrandom(out, size, GRND_NONBLOCK);
#endif
}

// glibc's readdir for 32-bit programs fails with EOVERFLOW on a directory
// whose entries' offsets need 64 bits (ext4's hashes, seen by a 32-bit
// program under qemu's user mode); its 64-bit variant never does.
const char *readName(DIR *dir) {
#if defined(__GLIBC__) && !defined(__UCLIBC__)
    const struct dirent64 *entry = ::readdir64(dir);
#else
    const struct dirent *entry = ::readdir(dir);
#endif
    return entry != nullptr ? entry->d_name : nullptr;
}

FILE *standardOutput() { return stdout; }

// The defaults, also what reset() copies back (and so only there in a
// program that calls it).
constexpr Heap kHeap = {::calloc, ::realloc, ::free};
constexpr Files kFiles = {openFile,    ::write, ::fchmod,  ::fchown, ::fsync,   ::close,    ::rename,
                          ::unlink,    ::fopen, ::fgets,   ::fclose, ::lstat,   ::readlink, ::faccessat,
                          randomBytes, ::flock, ::opendir, readName, ::closedir};
constexpr Clock kClock = {::time, ::localtime_r};
constexpr Process kProcess = {::getpid, ::geteuid};
constexpr Log kLog = {::vsyslog, standardOutput};

}  // namespace

constinit Heap heap = kHeap;
constinit Files files = kFiles;
constinit Clock clock = kClock;
constinit Process process = kProcess;
constinit Log log = kLog;

void reset() {
    heap = kHeap;
    files = kFiles;
    clock = kClock;
    process = kProcess;
    log = kLog;
}

}  // namespace qelvo::sys
