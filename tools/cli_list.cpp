// Lookups, the file's text limits, and the load, store and rewrite steps.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli.h"

namespace cli {

// ---- What the file can carry ------------------------------------------------

namespace {

constexpr size_t kMaxName = QELVO_NAME_SIZE - 1;
constexpr size_t kMaxValue = QELVO_VALUE_SIZE - 1;

// A NUL would end the text early; a newline would end the line.
const char *lineProblem(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return "contains a NUL byte";
    if (text.find('\n') != std::string_view::npos) return "contains a newline, which the file cannot carry";
    return nullptr;
}

}  // namespace

const char *objectNameProblem(std::string_view text) {
    if (text.size() > kMaxName) return "is longer than 255 bytes";
    return lineProblem(text);
}

const char *paramNameProblem(std::string_view text) {
    if (text.empty()) return "is empty";
    if (text.size() > kMaxName) return "is longer than 255 bytes";
    if (text.find('=') != std::string_view::npos) return "contains '=', which the file cannot carry";
    // The file would read it back as an object line.
    if (text == "Object") return "is 'Object', which the file cannot carry";
    return lineProblem(text);
}

const char *valueProblem(std::string_view text) {
    if (text.size() > kMaxValue) return "is longer than 127 bytes";
    return lineProblem(text);
}

// ---- Load, store, rewrite ------------------------------------------------------

qelvo::ObjectList newList() {
    qelvo::ObjectList list;
    if (!list) outOfMemory();
    return list;
}

void load(qelvo::ObjectList &list, const char *path) {
    if (!list.load(path)) failNotLoaded(path, list);
}

qelvo::ObjectList loaded(const char *path) {
    qelvo::ObjectList list = newList();
    load(list, path);
    return list;
}

void store(const qelvo::ObjectList &list, const char *path) {
    holdEndingSignals(true);
    const bool stored = list.store(path);
    // A signal that arrived meanwhile ends the tool here, the store done.
    holdEndingSignals(false);
    if (!stored) fail(kFileProblem, "%s: cannot write the file; it is unchanged", shown(path));
}

namespace {

bool missing(const char *path) {
    struct stat st;
    return lstat(path, &st) != 0 && errno == ENOENT;
}

}  // namespace

int rewrite(const Args &a, bool loadFirst, Change change) {
    const char *path = a.args[0];
    qelvo::ObjectList list = newList();
    // A database that is not there fails its load without a lock file,
    // unless the change may create what it needs (set --create); then it
    // is an empty list, unless another writer made it meanwhile.
    if (loadFirst && !a.create && missing(path)) load(list, path);
    const qelvo::WriterLock lock(path, a.wait);
    if (lock.error() == EWOULDBLOCK)
        fail(kFileProblem, "%s: locked by another writer (waited %u s); nothing written", shown(path),
             static_cast<unsigned>(a.wait));
    if (!lock)
        fail(kFileProblem, "%s: cannot take the writers' lock %s: %s", shown(path),
             shown(*lock.path() != '\0' ? lock.path() : path), strerror(lock.error()));
    if (loadFirst && !(a.create && missing(path))) load(list, path);
    change(a, list);
    store(list, path);
    return kOk;
}

int runChange(const Args &a) { return rewrite(a, true, a.command->change); }

Text readAll(const char *source) {
    const bool standardInput = strcmp(source, "-") == 0;
    FILE *file = standardInput ? stdin : fopen(source, "rb");
    if (file == nullptr) failFile(source, "open");
    Text text;
    char chunk[16384];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) text.add(std::string_view(chunk, got));
    if (ferror(file)) failFile(source, "read");
    if (!standardInput) fclose(file);
    return text;
}

}  // namespace cli
