#include "qelvo_sys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelvo::sys {
namespace {

// open() is variadic in the C library; the table wants a fixed signature.
int openFile(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

}  // namespace

constinit Heap heap = {::calloc, ::realloc, ::free};
constinit Files files = {openFile, ::write, ::fchmod, ::fsync, ::close, ::rename, ::unlink, ::fopen};
constinit Clock clock = {::localtime_r};

}  // namespace qelvo::sys
