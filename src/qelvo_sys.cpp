#include "qelvo_sys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelvo::sys {
namespace {

// open() is variadic in the C library; the table wants a fixed signature.
int openFile(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// The flags' type differs between C libraries.
ssize_t randomBytes(void *out, size_t size, unsigned flags) { return ::getrandom(out, size, flags); }

}  // namespace

constinit Heap heap = {::calloc, ::realloc, ::free};
constinit Files files = {openFile, ::write,   ::fchmod,    ::fchown,   ::fsync,
                         ::close,  ::rename,  ::unlink,    ::fopen,    ::getline,
                         ::fclose, ::lstat,   ::readlink,  ::faccessat, randomBytes};
constinit Clock clock = {::localtime_r};

}  // namespace qelvo::sys
