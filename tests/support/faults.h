// The one fault-injection environment of the tests, the fuzz targets and the
// benchmark: a heap and a file layer put into the library's seams for their
// scope, passing calls through to the C library except where a fault is
// planned, and counting what they pass.
#ifndef QELVO_FAULTS_H
#define QELVO_FAULTS_H

#include <stddef.h>

#include <string>
#include <vector>

namespace qt {

// ---- Heap -----------------------------------------------------------------

// A counting heap in the library's heap seam. Allocations are numbered from 1
// in the order the library asks for them.
class Heap {
public:
    // Without tracking, no block of its own is allocated (for measuring the
    // heap in use) and liveBlocks()/liveBytes() stay 0.
    explicit Heap(bool trackBlocks = true);
    ~Heap();
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    void failAt(size_t n);    // the n-th allocation from now on fails (0: none)
    void failFrom(size_t n);  // the n-th and every later allocation fails
    void failNone();
    size_t allocations() const;   // allocations asked for since construction
    size_t newBlocks() const;     // of those, the ones for a new block (not a resize)
    size_t failures() const;      // allocations refused
    size_t largestBlock() const;  // the largest block asked for
    size_t peakBytes() const;     // the most bytes of blocks handed out at once
    size_t liveBlocks() const;    // blocks handed out and not released yet
    size_t liveBytes() const;
};

// ---- Files ----------------------------------------------------------------

// The file calls the library makes, as the file layer sees them.
enum class Step {
    kOpenTemp,  // open of a file (the store's temporary one)
    kFchmod,
    kFchown,
    kWrite,
    kFsync,  // of a file
    kClose,
    kRename,
    kOpenHeld,  // open of the file the rename replaces, held over it and the sync after it
    kOpenDir,   // open of the directory synced after the rename
    kFsyncDir,  // and its sync
    kFgets,
    kFclose,
    kLstat,
    kReadlink,
    kFaccessat,
    kRandom,
    kCount
};

enum class Action {
    kFail,       // -1 with an error
    kInterrupt,  // -1 with EINTR, as a signal would
    kShort,      // a write that takes only part of its bytes
    kNothing,    // a write that takes no byte at all
    kClash,      // an open that finds the name taken
};

struct Fault {
    Step step;
    int nth;  // the n-th call of that step, from 1; 0 means every call
    Action action = Action::kFail;
    int error = 0;  // for kFail; 0: the step's usual error (ENOSPC for a write, EIO for a sync, ...)
};

// Puts the plan into the library's file seam for its scope. A failed close
// still releases the descriptor, as on Linux; the synced directory's own
// descriptor is neither counted nor failed at its close.
class FileFaults {
public:
    explicit FileFaults(std::vector<Fault> plan = {});
    ~FileFaults();
    FileFaults(const FileFaults &) = delete;
    FileFaults &operator=(const FileFaults &) = delete;

    void failNext(Step step, int n, int error = 0);  // the n-th call of step from now (1: the next)
    void clear();                                    // no fault planned any more

    int calls(Step step) const;
    int fired() const;  // faults that took effect
    const std::string &syncedDirectory() const;
    const std::vector<std::string> &renamedFrom() const;  // the sources of the renames let through
};

}  // namespace qt

#endif
