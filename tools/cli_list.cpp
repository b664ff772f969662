// The load, store and rewrite steps.
#include <cerrno>
#include <cstring>

#include "cli.h"

namespace cli {

// ---- Load, store, rewrite ------------------------------------------------------

qelvo::ObjectList newList() {
    qelvo::ObjectList list;
    if (!list) outOfMemory();
    return list;
}

size_t countRecords(const qelvo::ObjectList &list, size_t *params) {
    size_t objects = 0;
    *params = 0;
    for (ObjNode &obj : list.objects()) {
        ++objects;
        *params += qelvo::params(obj).size();
    }
    return objects;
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
    // The failed call's errno, which the library's reports leave alone.
    const char *reason = failureReason();
    // A signal that arrived meanwhile ends the tool here, the store done.
    holdEndingSignals(false);
    if (!stored) fail(kFileProblem, "%s: cannot write the file; it is unchanged: %s", shown(path), reason);
}

// A failure exits without running the lock's destructor: its address kept
// where the process can reach it, the lock's path is no leak to a checker.
static const qelvo::WriterLock *volatile heldLock;

int rewrite(const Args &a, bool loadFirst, Change change) {
    const char *path = a.args[0];
    qelvo::ObjectList list = newList();
    // A database that is not there fails its load without a lock file,
    // unless the change may create what it needs (set --create); then it
    // is an empty list, unless another writer made it meanwhile.
    if (loadFirst && !a.create && qelvo::databaseMissing(path)) load(list, path);
    const qelvo::WriterLock lock(path, a.wait);
    heldLock = &lock;
    if (lock.error() == EWOULDBLOCK)
        fail(kFileProblem, "%s: locked by another writer (waited %u s); nothing written", shown(path),
             static_cast<unsigned>(a.wait));
    // The file at fault (the lock file, or the database when it is not a
    // regular file or its path does not resolve) and why.
    if (!lock) {
        const char *at = shown(*lock.path() != '\0' ? lock.path() : path), *why = lock.reason();
        // A lock file refused for its owner names them.
        if (lock.error() == qelvo::WriterLock::kUntrustedLock)
            fail(kFileProblem, "%s: %s (user %u); nothing written", at, why, static_cast<unsigned>(lock.owner()));
        fail(kFileProblem, "%s: %s", at, why);
    }
    if (loadFirst && !(a.create && qelvo::databaseMissing(path))) load(list, path);
    change(a, list);
    store(list, path);
    lock.followDatabase();
    return kOk;
}

int runChange(const Args &a) { return rewrite(a, true, a.command->change); }

const char *sourceName(const char *source) { return strcmp(source, "-") == 0 ? "standard input" : source; }

Text readAll(const char *source) {
    const char *name = sourceName(source);
    const bool standardInput = name != source;
    FILE *file = standardInput ? stdin : fopen(source, "rb");
    if (file == nullptr) failFile(name, "open");
    Text text;
    char chunk[16384];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) text.add(std::string_view(chunk, got));
    if (ferror(file)) failFile(name, "read");
    if (!standardInput) fclose(file);
    return text;
}

}  // namespace cli
