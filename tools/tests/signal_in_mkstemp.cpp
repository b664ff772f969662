// Preloaded into the tool by its tests: mkstemp sends the process SIGTERM
// once the file exists and before the call returns, the one moment at which
// the tool has a scratch file it may not yet have recorded.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int createThenSignal(const char *name, char *path) {
    using Mkstemp = int (*)(char *);
    const auto real = reinterpret_cast<Mkstemp>(dlsym(RTLD_NEXT, name));
    if (real == nullptr) abort();
    const int fd = real(path);
    if (fd >= 0) kill(getpid(), SIGTERM);
    return fd;
}

}  // namespace

extern "C" int mkstemp(char *path) { return createThenSignal("mkstemp", path); }
extern "C" int mkstemp64(char *path) { return createThenSignal("mkstemp64", path); }
