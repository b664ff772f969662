// A simulated power cut over the file seams. A recorder passes the library's
// file calls through to the real file system and writes down each one that
// touches one directory; from that sequence, the states that a power cut
// after any number of the calls may leave on the disk are built and written
// out into a fresh directory, where a load can be tried on each.
//
// The model, per file system family:
// - kJournalled (ext4, xfs, f2fs): a file's data is durable up to its last
//   fsync; data written since may be lost from any 512-byte boundary on, cut
//   there or left as zeros to the file's size. Creations, renames and
//   removals are durable once the directory is synced; the ones since its
//   last sync may have happened in order up to any point, or not at all.
// - kFat (vfat): the same for data and for the directory's entries, except a
//   rename: its new entry's first cluster and size are written only with the
//   moved file itself (its fsync after the rename). A file left with neither
//   a name nor an open descriptor (the one a rename replaced, at once unless
//   something holds it) has its clusters freed in the cached allocation
//   table, which any sync writes. A sync writes its data, its entries and the
//   table in no fixed order, so a cut inside one may leave any of them
//   written. An entry still naming freed clusters is cut to nothing by the
//   file system check: an empty file.
// Each call's effect on the disk is whole once the call returns; the kernel's
// own writeback between two calls is not modelled.
#ifndef QELVO_POWER_CUT_H
#define QELVO_POWER_CUT_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "qelvo_sys.h"

namespace qt {

struct FileCall {
    enum Kind { kCreate, kOpen, kWrite, kChmod, kChown, kSync, kClose, kRename, kUnlink, kSyncDir } kind;
    int file = -1;      // which file: a number the recorder gives it
    std::string name;   // create, unlink, rename's from
    std::string to;     // rename's to
    size_t offset = 0;  // write
    std::string data;   // write
};

const char *kindName(FileCall::Kind kind);

// One name in the directory: a file's content, or a symbolic link's text.
struct DiskEntry {
    bool link = false;
    std::string content;
    bool operator==(const DiskEntry &) const = default;
};
using DiskImage = std::map<std::string, DiskEntry>;

// Records, for its scope, the calls of the library on names in dir (given as
// an absolute path without a final '/'; bare names count as in dir when it is
// the working directory). Takes the directory's content as the disk before.
class FileCallRecorder {
public:
    explicit FileCallRecorder(const std::string &dir);
    ~FileCallRecorder();
    FileCallRecorder(const FileCallRecorder &) = delete;
    FileCallRecorder &operator=(const FileCallRecorder &) = delete;

    const DiskImage &before() const { return before_; }
    const std::vector<FileCall> &calls() const { return calls_; }

private:
    friend struct RecorderHooks;
    qelvo::sys::Files saved_;
    std::string dir_;
    DiskImage before_;
    std::vector<FileCall> calls_;
    std::map<std::string, int> names_;  // name -> file, as the directory is now
    std::map<int, int> descriptors_;    // descriptor -> file, -2 for the directory
    int files_ = 0;
};

enum class CutModel { kJournalled, kFat };
const char *modelName(CutModel model);

// The states a cut after the first `done` calls may leave (on FAT, also
// inside the next call when it is a sync), each with a line saying what was
// lost.
struct CutState {
    DiskImage disk;
    std::string what;
};
std::vector<CutState> statesAfterCut(const DiskImage &before, const std::vector<FileCall> &calls, size_t done,
                                     CutModel model);

// Makes dir (which exists) hold exactly the image.
void writeImage(const std::string &dir, const DiskImage &image);

// The disk as the calls left it when nothing was lost.
DiskImage imageBefore(const std::string &dir);

}  // namespace qt

#endif
