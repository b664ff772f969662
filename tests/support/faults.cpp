/*
 * Makes chosen heap and file calls of the library fail, and counts them, by swapping the function
 * tables qelvo::sys::heap and qelvo::sys::files for wrappers. Constructing a Heap or FileFaults
 * saves the current table, and the destructor puts it back. The wrappers are plain functions, so
 * they reach their counters and plans through one global pointer for each table, which is null
 * outside the object's lifetime. A wrapper that can fail counts the call first, then either
 * reports the planned failure or passes the call to the real function.
 */
#include "faults.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <unordered_map>

#include "qelvo_sys.h"

namespace qt {

// ---- Heap -----------------------------------------------------------------

namespace {

struct HeapState {
    qelvo::sys::Heap saved{};
    bool track = true;
    size_t count = 0;
    // Counts calloc calls plus realloc calls on null; growing an existing block adds to count
    // alone.
    size_t newBlocks = 0;
    size_t failures = 0;
    // Compared with count, so it is an absolute call number; 0 means that no failure is planned.
    size_t failAt = 0;
    bool failOnwards = false;
    size_t largest = 0;
    size_t liveTotal = 0, peak = 0;  // bytes of the tracked blocks
    std::unordered_map<void *, size_t> live;
};

// One state at a time: a second Heap built while the first lives would take over this pointer.
HeapState *heapState = nullptr;

// Refused calls are counted too, so call numbers stay in step whether or not an earlier one
// failed. With failAt 3, call 3 alone fails; with failOnwards also set, calls 3, 4 and later do.
bool nextFails() {
    HeapState &h = *heapState;
    ++h.count;
    if (h.failAt == 0) return false;
    const bool fails = h.failOnwards ? h.count >= h.failAt : h.count == h.failAt;
    h.failures += fails;
    return fails;
}

// Bytes of a tracked block, 0 for any other.
size_t sizeOf(void *block) {
    const auto it = heapState->live.find(block);
    return it != heapState->live.end() ? it->second : 0;
}

// Every change to the tracked total that can raise it passes through here, which keeps peak right.
void add(void *block, size_t size) {
    HeapState &h = *heapState;
    if (block == nullptr || !h.track) return;
    h.live[block] = size;
    h.liveTotal += size;
    h.peak = std::max(h.peak, h.liveTotal);
}

void *countingCalloc(size_t n, size_t size) {
    ++heapState->newBlocks;
    // Taken before the failure check, so the largest request counts even if it is refused.
    heapState->largest = std::max(heapState->largest, n * size);
    if (nextFails()) return nullptr;
    void *block = ::calloc(n, size);
    add(block, n * size);
    return block;
}

void *countingRealloc(void *block, size_t size) {
    if (block == nullptr) ++heapState->newBlocks;
    heapState->largest = std::max(heapState->largest, size);
    // Returning before the real realloc leaves the old block valid and still tracked, as a failing
    // realloc must.
    if (nextFails()) return nullptr;
    const size_t before = sizeOf(block);
    void *grown = ::realloc(block, size);
    // The old size comes off before the new one goes on, so growing 100 bytes to 250 moves the
    // total 100, 0, 250 and the peak sees 250, not 350.
    if (grown != nullptr && heapState->track) {
        if (block != nullptr) heapState->live.erase(block);
        heapState->liveTotal -= before;
        add(grown, size);
    }
    return grown;
}

void countingFree(void *block) {
    // A block allocated before tracking began has size 0 here, so it is released without
    // disturbing the total.
    heapState->liveTotal -= sizeOf(block);
    if (block != nullptr && heapState->track) heapState->live.erase(block);
    ::free(block);
}

}  // namespace

Heap::Heap(bool trackBlocks) {
    heapState = new HeapState;
    heapState->track = trackBlocks;
    heapState->saved = qelvo::sys::heap;
    qelvo::sys::heap = {countingCalloc, countingRealloc, countingFree};
}

Heap::~Heap() {
    // The real functions go back before the state is deleted, since the wrappers dereference it
    // without a check.
    qelvo::sys::heap = heapState->saved;
    delete heapState;
    heapState = nullptr;
}

void Heap::failAt(size_t n) {
    // Counts from now: after 7 calls, n = 1 stores 8 and the very next call fails. n = 0 cancels
    // the plan.
    heapState->failAt = n == 0 ? 0 : heapState->count + n;
    heapState->failOnwards = false;
}

void Heap::failFrom(size_t n) {
    heapState->failAt = heapState->count + n;
    heapState->failOnwards = true;
}

void Heap::failNone() { heapState->failAt = 0; }
size_t Heap::allocations() const { return heapState->count; }
size_t Heap::newBlocks() const { return heapState->newBlocks; }
size_t Heap::failures() const { return heapState->failures; }
size_t Heap::largestBlock() const { return heapState->largest; }
size_t Heap::peakBytes() const { return heapState->peak; }
size_t Heap::liveBlocks() const { return heapState->live.size(); }

// Summed from the map rather than read from liveTotal; 0 when blocks are not tracked.
size_t Heap::liveBytes() const {
    size_t total = 0;
    for (const auto &[block, size] : heapState->live) total += size;
    return total;
}

// ---- Files ----------------------------------------------------------------

namespace {

struct FileState {
    qelvo::sys::Files saved{};
    std::vector<Fault> plan;
    int counts[static_cast<int>(Step::kCount)] = {};
    int fired = 0;
    // Descriptor of the directory opened last, -1 for none; it lets fsync and close tell a
    // directory from a file.
    int dirFd = -1;
    std::string syncedDir;
    std::vector<std::string> renamedFrom;
};

FileState *fileState = nullptr;

// The fault planned for this call of step, counting the call.
const Fault *next(Step step) {
    FileState &f = *fileState;
    const int n = ++f.counts[static_cast<int>(step)];
    // The first match in the plan wins, and nth 0 matches every call of the step. The pointer
    // returned points into plan, so it must be used before the plan changes.
    for (const Fault &fault : f.plan)
        if (fault.step == step && (fault.nth == 0 || fault.nth == n)) {
            ++f.fired;
            return &fault;
        }
    return nullptr;
}

int failWith(int error) {
    errno = error;
    return -1;
}

// A fault with error 0 gets the errno its wrapper names as usual for that step.
int errorOf(const Fault &fault, int usual) { return fault.error != 0 ? fault.error : usual; }

int faultyOpen(const char *path, int flags, mode_t mode) {
    // O_DIRECTORY is tested before O_PATH, so an open with both flags counts as kOpenDir; one with
    // neither counts as kOpenTemp.
    const bool dir = (flags & O_DIRECTORY) != 0;
    if (const Fault *f = next(dir ? Step::kOpenDir : (flags & O_PATH) != 0 ? Step::kOpenHeld : Step::kOpenTemp))
        return failWith(f->action == Action::kClash ? EEXIST : errorOf(*f, EACCES));
    const int fd = fileState->saved.open(path, flags, mode);
    if (dir) {
        fileState->dirFd = fd;
        // Noted at the open, not at the fsync, and even if the real open failed.
        fileState->syncedDir = path;
    }
    return fd;
}

ssize_t faultyWrite(int fd, const void *data, size_t size) {
    if (const Fault *f = next(Step::kWrite)) {
        switch (f->action) {
            case Action::kInterrupt: return failWith(EINTR);
            // Really writes part of the data, so the caller must go on from there: 4096 bytes give
            // 1366. The + 1 keeps a one-byte write from becoming 0.
            case Action::kShort: return fileState->saved.write(fd, data, size / 3 + 1);
            case Action::kNothing: return 0;
            default: return failWith(errorOf(*f, ENOSPC));
        }
    }
    return fileState->saved.write(fd, data, size);
}

int faultyFchmod(int fd, mode_t mode) {
    if (const Fault *f = next(Step::kFchmod)) return failWith(errorOf(*f, EPERM));
    return fileState->saved.fchmod(fd, mode);
}

int faultyFchown(int fd, uid_t owner, gid_t group) {
    if (const Fault *f = next(Step::kFchown)) return failWith(errorOf(*f, EPERM));
    return fileState->saved.fchown(fd, owner, group);
}

int faultyFsync(int fd) {
    if (const Fault *f = next(fd == fileState->dirFd ? Step::kFsyncDir : Step::kFsync))
        return failWith(errorOf(*f, EIO));
    return fileState->saved.fsync(fd);
}

int faultyClose(int fd) {
    if (fd == fileState->dirFd) {
        // Forgotten at once because the system may give the same number to the next file, whose
        // fsync would then pass for the directory's. Directory closes are neither counted nor
        // failed.
        fileState->dirFd = -1;
        return fileState->saved.close(fd);
    }
    if (const Fault *f = next(Step::kClose)) {
        // The descriptor is really closed, so a planned failure leaks nothing; errno is set
        // afterwards because this close may change it.
        fileState->saved.close(fd);
        return failWith(errorOf(*f, EIO));
    }
    return fileState->saved.close(fd);
}

int faultyRename(const char *from, const char *to) {
    if (const Fault *f = next(Step::kRename)) return failWith(errorOf(*f, EXDEV));
    // Holds renames passed on to the real function, whatever its result; planned failures are not
    // listed.
    fileState->renamedFrom.emplace_back(from);
    return fileState->saved.rename(from, to);
}

char *faultyFgets(char *line, int size, FILE *file) {
    if (const Fault *f = next(Step::kFgets)) {
        // Called only to set errno. The stream is untouched, so its position and its error and
        // end-of-file flags stay as they were.
        failWith(errorOf(*f, EIO));
        return nullptr;
    }
    return fileState->saved.fgets(line, size, file);
}

int faultyFclose(FILE *file) {
    if (const Fault *f = next(Step::kFclose)) {
        // The stream is gone even though EOF is returned, so the caller must not close it again.
        fileState->saved.fclose(file);
        errno = errorOf(*f, EIO);
        return EOF;
    }
    return fileState->saved.fclose(file);
}

int faultyLstat(const char *path, struct stat *st) {
    if (const Fault *f = next(Step::kLstat)) return failWith(errorOf(*f, EIO));
    return fileState->saved.lstat(path, st);
}

ssize_t faultyReadlink(const char *path, char *out, size_t size) {
    if (const Fault *f = next(Step::kReadlink)) return failWith(errorOf(*f, EIO));
    return fileState->saved.readlink(path, out, size);
}

int faultyFaccessat(int dirFd, const char *path, int mode, int flags) {
    if (const Fault *f = next(Step::kFaccessat)) return failWith(errorOf(*f, EACCES));
    return fileState->saved.faccessat(dirFd, path, mode, flags);
}

ssize_t faultyRandom(void *out, size_t size) {
    if (const Fault *f = next(Step::kRandom)) return failWith(errorOf(*f, ENOSYS));
    return fileState->saved.randomBytes(out, size);
}

}  // namespace

FileFaults::FileFaults(std::vector<Fault> plan) {
    fileState = new FileState;
    // Saved before any entry is replaced, since the wrappers call the real functions through this
    // copy.
    fileState->saved = qelvo::sys::files;
    fileState->plan = std::move(plan);
    qelvo::sys::Files &files = qelvo::sys::files;
    files.open = faultyOpen;
    files.write = faultyWrite;
    files.fchmod = faultyFchmod;
    files.fchown = faultyFchown;
    files.fsync = faultyFsync;
    files.close = faultyClose;
    files.rename = faultyRename;
    files.fgets = faultyFgets;
    files.fclose = faultyFclose;
    files.lstat = faultyLstat;
    files.readlink = faultyReadlink;
    files.faccessat = faultyFaccessat;
    files.randomBytes = faultyRandom;
}

FileFaults::~FileFaults() {
    qelvo::sys::files = fileState->saved;
    delete fileState;
    fileState = nullptr;
}

void FileFaults::failNext(Step step, int n, int error) {
    // Turns "n calls from now" into an absolute number: after 3 calls of the step, n = 1 plans the
    // 4th. n starts at 1, as an nth of 0 would match every call.
    fileState->plan.push_back({step, fileState->counts[static_cast<int>(step)] + n, Action::kFail, error});
}

// Drops the plan only; the call counts and fired carry on.
void FileFaults::clear() { fileState->plan.clear(); }
int FileFaults::calls(Step step) const { return fileState->counts[static_cast<int>(step)]; }
int FileFaults::fired() const { return fileState->fired; }
const std::string &FileFaults::syncedDirectory() const { return fileState->syncedDir; }
const std::vector<std::string> &FileFaults::renamedFrom() const { return fileState->renamedFrom; }

}  // namespace qt
