/*
 * Notes the file calls that pass through the library's seam on names in one directory, then
 * replays them on a model of a disk to list what a power cut could leave there. RecorderHooks'
 * functions sit in qelvo::sys::files, hand their calls to the table saved by the live
 * FileCallRecorder and append to its calls_. statesAfterCut() loads the starting image into a
 * Disk, moves it along with apply(), and has statesOf() and expand() turn it into directory
 * images. Both halves rely on the same file numbers: first the starting image's entries in name
 * order, then new files as they are created.
 */
#include "power_cut.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "qelvo_test.h"

namespace qt {
namespace {

// The hooks are static functions with no object of their own, so they find their recorder here. It
// is set for a FileCallRecorder's lifetime, and the hooks use it unchecked.
FileCallRecorder *recorder = nullptr;

// Resolves relative and symlinked spellings to one form, so that two paths to the same directory
// compare equal as text. The result is empty when the path cannot be resolved.
std::string realDirectory(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

const char *kindName(FileCall::Kind kind) {
    // Indexed by the enumerator's value, so the order must follow FileCall::Kind; a new kind needs
    // its text at the same position.
    static const char *const kNames[] = {"create", "open",  "write",  "fchmod", "fchown",
                                         "fsync",  "close", "rename", "unlink", "fsync of the directory"};
    return kNames[kind];
}

const char *modelName(CutModel model) { return model == CutModel::kJournalled ? "journalled" : "FAT"; }

DiskImage imageBefore(const std::string &dir) {
    DiskImage image;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The link test has to come first: is_regular_file() follows links, so a link to a file
        // would be stored as a copy of that file. Entries that are neither, such as
        // subdirectories, are left out of the image.
        if (e.is_symlink()) image[name] = {true, std::filesystem::read_symlink(e.path()).string()};
        else if (e.is_regular_file()) image[name] = {false, readFile(e.path().string())};
    }
    return image;
}

void writeImage(const std::string &dir, const DiskImage &image) {
    // Everything goes first, subdirectories included, so a name the image lacks cannot survive
    // from the state tried before.
    for (const auto &e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    for (const auto &[name, entry] : image) {
        const std::string path = dir + "/" + name;
        if (entry.link) std::filesystem::create_symlink(entry.content, path);
        else writeFile(path, entry.content);
    }
}

// ---- Recording -------------------------------------------------------------

// The seam's calls, passed through and written down.
struct RecorderHooks {
    // The name within the recorded directory, or "" for any other path.
    static std::string nameIn(const char *path) {
        // A bare name is taken against the working directory. For "d/list", the part "d" is
        // resolved and "list" is returned if that is the recorded directory. The last component is
        // not resolved, so this also works for a name that is already gone.
        const char *slash = strrchr(path, '/');
        const std::string dir = slash == nullptr ? realDirectory(".") : realDirectory(std::string(path, slash));
        return dir == recorder->dir_ ? std::string(slash == nullptr ? path : slash + 1) : std::string();
    }
    // Gives -1 for a descriptor that is not followed and -2 for the recorded directory, so a test
    // for >= 0 lets through files alone.
    static int fileOf(int fd) {
        const auto at = recorder->descriptors_.find(fd);
        return at == recorder->descriptors_.end() ? -1 : at->second;
    }
    static void add(FileCall::Kind kind, int file = -1, const std::string &name = "", const std::string &to = "",
                    size_t offset = 0, const std::string &data = "") {
        FileCall call;
        call.kind = kind;
        call.file = file;
        call.name = name;
        call.to = to;
        call.offset = offset;
        call.data = data;
        recorder->calls_.push_back(std::move(call));
    }

    static int open(const char *path, int flags, mode_t mode) {
        const qelvo::sys::Files &os = recorder->saved_;
        // Opening the directory adds no call; its descriptor is marked -2, by which fsync() below
        // tells a kSyncDir from a file's kSync.
        if ((flags & O_DIRECTORY) != 0) {
            const int fd = os.open(path, flags, mode);
            if (fd >= 0 && realDirectory(path) == recorder->dir_) recorder->descriptors_[fd] = -2;
            return fd;
        }
        const std::string name = nameIn(path);
        const bool existed = recorder->names_.count(name) != 0;
        const int fd = os.open(path, flags, mode);
        if (fd < 0 || name.empty()) return fd;
        // O_CREAT on a name already known opens the file that is there, so it counts as kOpen and
        // keeps its number. A new file takes the next number in sequence, which apply() insists
        // on.
        if (!existed && (flags & O_CREAT) != 0) {
            recorder->names_[name] = recorder->files_++;
            add(FileCall::kCreate, recorder->names_[name], name);
        } else if (existed) {
            add(FileCall::kOpen, recorder->names_[name], name);
        }
        // A name can still be unknown here, when it was opened without O_CREAT and is in neither
        // the starting image nor the calls. Its descriptor stays unmapped, and what is done
        // through it is not recorded.
        const auto at = recorder->names_.find(name);
        if (at != recorder->names_.end()) recorder->descriptors_[fd] = at->second;
        return fd;
    }
    static ssize_t write(int fd, const void *data, size_t size) {
        // Read before the write, which moves the position on. Only the bytes taken are recorded:
        // if a write of 100 at offset 0 takes 40, the call holds 40 bytes, and a retry for the
        // rest is recorded at offset 40.
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        const ssize_t n = recorder->saved_.write(fd, data, size);
        if (n > 0 && fileOf(fd) >= 0)
            add(FileCall::kWrite, fileOf(fd), "", "", static_cast<size_t>(offset),
                std::string(static_cast<const char *>(data), static_cast<size_t>(n)));
        return n;
    }
    static int fchmod(int fd, mode_t mode) {
        const int r = recorder->saved_.fchmod(fd, mode);
        if (r == 0 && fileOf(fd) >= 0) add(FileCall::kChmod, fileOf(fd));
        return r;
    }
    static int fchown(int fd, uid_t owner, gid_t group) {
        const int r = recorder->saved_.fchown(fd, owner, group);
        if (r == 0 && fileOf(fd) >= 0) add(FileCall::kChown, fileOf(fd));
        return r;
    }
    // A failed sync makes nothing durable.
    static int fsync(int fd) {
        const int r = recorder->saved_.fsync(fd);
        if (r == 0 && fileOf(fd) == -2) add(FileCall::kSyncDir);
        else if (r == 0 && fileOf(fd) >= 0) add(FileCall::kSync, fileOf(fd));
        return r;
    }
    static int close(int fd) {
        // The file is looked up before its descriptor is forgotten, and forgotten before the real
        // close, after which the system may hand the same number to another file. The call is
        // noted whatever close returns.
        if (fileOf(fd) >= 0) add(FileCall::kClose, fileOf(fd));
        recorder->descriptors_.erase(fd);
        return recorder->saved_.close(fd);
    }
    static int rename(const char *from, const char *to) {
        const int r = recorder->saved_.rename(from, to);
        const std::string fromName = nameIn(from), toName = nameIn(to);
        if (r == 0 && !fromName.empty() && !toName.empty() && recorder->names_.count(fromName) != 0) {
            const int file = recorder->names_[fromName];
            add(FileCall::kRename, file, fromName, toName);
            // The file keeps its number under the new name. If t is file 1 and a is file 0,
            // renaming t over a leaves a as file 1; file 0 has no name left, but a descriptor open
            // on it still maps to 0.
            recorder->names_.erase(fromName);
            recorder->names_[toName] = file;
        }
        return r;
    }
    static int unlink(const char *path) {
        const int r = recorder->saved_.unlink(path);
        const std::string name = nameIn(path);
        // A path outside the directory gives an empty name, which is never a key of names_, so it
        // is passed over here.
        if (r == 0 && recorder->names_.count(name) != 0) {
            add(FileCall::kUnlink, recorder->names_[name], name);
            recorder->names_.erase(name);
        }
        return r;
    }
};

FileCallRecorder::FileCallRecorder(const std::string &dir)
    : saved_(qelvo::sys::files), dir_(realDirectory(dir)), before_(imageBefore(dir)) {
    // A constructor that throws runs no destructor, so this check comes before any change to the
    // seam or the pointer, and the first recorder stays in force.
    if (recorder != nullptr) throw std::logic_error("one recorder at a time");
    // before_ is sorted by name, so its entries become files 0, 1, 2 and so on in that order, as
    // statesAfterCut() numbers them again from the same image.
    for (const auto &entry : before_) names_[entry.first] = files_++;
    recorder = this;
    // saved_ was copied before this point, and the hooks call through it, so a table installed
    // earlier, such as a fault layer, stays beneath the recorder. A call it fails is not recorded
    // as a change.
    qelvo::sys::files.open = RecorderHooks::open;
    qelvo::sys::files.write = RecorderHooks::write;
    qelvo::sys::files.fchmod = RecorderHooks::fchmod;
    qelvo::sys::files.fchown = RecorderHooks::fchown;
    qelvo::sys::files.fsync = RecorderHooks::fsync;
    qelvo::sys::files.close = RecorderHooks::close;
    qelvo::sys::files.rename = RecorderHooks::rename;
    qelvo::sys::files.unlink = RecorderHooks::unlink;
}

FileCallRecorder::~FileCallRecorder() {
    // Puts back the whole table, so any swap made in the seam during the recorder's scope must be
    // undone before it ends.
    qelvo::sys::files = saved_;
    recorder = nullptr;
}

// ---- Building the states ------------------------------------------------------

namespace {

constexpr int kEmptyEntry = -3;  // an entry of no clusters, or one the check cut to nothing

struct FileData {
    bool link = false;
    std::string current;  // as the writes left it
    std::string synced;   // as its last fsync left it
};

// What may be left of a file's data: the synced data and any part of what
// was written since, cut at a 512-byte boundary or zeroed from there on.
std::vector<std::pair<std::string, std::string>> dataVariants(const FileData &f) {
    if (f.current == f.synced) return {{f.current, ""}};
    // Once bytes that were already synced have been rewritten, as when "abc" became "abX", the new
    // data is no mere addition to the old. No cuts are worked out then, just the two ends.
    if (f.current.compare(0, f.synced.size(), f.synced) != 0 || f.current.size() < f.synced.size())
        return {{f.synced, "unsynced writes lost"}, {f.current, "unsynced writes kept"}};
    std::vector<std::pair<std::string, std::string>> out;
    const size_t size = f.current.size();
    // The first cut is at the synced size, the later ones at multiples of 512. With 100 bytes
    // synced and 1024 written, the cuts fall at 100, 512 and 1024; the first two also get a twin
    // filled with zeros up to 1024.
    for (size_t at = f.synced.size(); at <= size; at = (at / 512 + 1) * 512) {
        out.push_back({f.current.substr(0, at), "unsynced data cut at byte " + std::to_string(at)});
        if (at < size)
            out.push_back({f.current.substr(0, at) + std::string(size - at, '\0'),
                           "unsynced data zeroed from byte " + std::to_string(at)});
    }
    if (out.back().first.size() != size) out.push_back({f.current, "unsynced data kept"});
    return out;
}

using Names = std::map<std::string, int>;

void applyToNames(Names &names, const FileCall &c) {
    if (c.kind == FileCall::kCreate) names[c.name] = c.file;
    if (c.kind == FileCall::kUnlink) names.erase(c.name);
    if (c.kind == FileCall::kRename) {
        // The old name goes before the new one is set, so renaming a name onto itself keeps it.
        names.erase(c.name);
        names[c.to] = c.file;
    }
}

bool changesNames(const FileCall &c) {
    return c.kind == FileCall::kCreate || c.kind == FileCall::kUnlink || c.kind == FileCall::kRename;
}

// Every combination of the data variants of the files the names hold.
void expand(const Names &names, const std::vector<FileData> &files, const std::string &what,
            std::vector<CutState> &out) {
    // Starts with one empty disk and multiplies it by the variants of each name in turn: two names
    // with 5 and 2 variants give 10 states. The count grows as a product, so the directories tried
    // should stay small.
    std::vector<CutState> states = {{{}, what}};
    for (const auto &[name, file] : names) {
        std::vector<CutState> next;
        const std::vector<std::pair<std::string, std::string>> variants =
            file == kEmptyEntry ? std::vector<std::pair<std::string, std::string>>{{"", "an empty entry"}}
                                : dataVariants(files[static_cast<size_t>(file)]);
        for (const CutState &s : states)
            for (const auto &[content, lost] : variants) {
                CutState n = s;
                n.disk[name] = {file != kEmptyEntry && files[static_cast<size_t>(file)].link, content};
                if (!lost.empty()) n.what += (n.what.empty() ? "" : "; ") + name + ": " + lost;
                next.push_back(std::move(n));
            }
        states = std::move(next);
    }
    out.insert(out.end(), states.begin(), states.end());
}

// The disk and the kernel's view of it while the calls are applied.
struct Disk {
    // Indexed by file number. A file stays here after losing its last name, since a durable entry
    // may still point to it.
    std::vector<FileData> files;
    // live is the directory as the running system sees it, durable as the disk holds it. Name
    // changes reach live at once.
    Names live, durable;
    std::vector<FileCall> pending;  // name changes since the directory's last sync
    std::map<int, int> opened;      // file -> descriptors open on it
    // FAT: files without a name or a holder, their clusters freed in the
    // cached allocation table (not yet written), or on the disk.
    std::set<int> freeInCache, freed;
    std::set<int> movedUnwritten;  // FAT: renamed files whose new entry is not written yet
};

// What one sync writes; a FAT sync cut midway may have written any of them,
// in no order, within one flush of the disk's cache.
enum Effects : unsigned { kData = 1, kEntries = 2, kTable = 4, kAll = 7 };

bool named(const Names &names, int file) {
    return std::any_of(names.begin(), names.end(), [file](const auto &n) { return n.second == file; });
}

// FAT frees a file's clusters once it has neither a name nor a holder.
void releaseIfGone(Disk &d, int file) {
    // A negative number means that nothing was replaced. Both live and opened are looked at, so
    // the caller must have brought them up to date for the current call.
    if (file >= 0 && !named(d.live, file) && d.opened[file] == 0) d.freeInCache.insert(file);
}

// Nothing leaves freed again: file numbers are not reused, and the model gives the clusters to no
// later file.
void writeTable(Disk &d) {
    d.freed.insert(d.freeInCache.begin(), d.freeInCache.end());
    d.freeInCache.clear();
}

// Moves the disk on by one call. The effects mask bears on the two syncs alone; kAll stands for a
// call that returned.
void apply(Disk &d, const FileCall &c, CutModel model, unsigned effects) {
    const bool fat = model == CutModel::kFat;
    int replaced = -1;
    switch (c.kind) {
        case FileCall::kCreate:
            if (static_cast<size_t>(c.file) != d.files.size()) throw std::logic_error("files out of order");
            d.files.push_back({});
            ++d.opened[c.file];
            break;
        case FileCall::kOpen: ++d.opened[c.file]; break;
        case FileCall::kClose: --d.opened[c.file]; break;
        case FileCall::kWrite: {
            std::string &data = d.files[static_cast<size_t>(c.file)].current;
            // A write past the end fills the gap with zeros, as the file system would: 4 bytes at
            // offset 10 of a 6-byte file make it 14 long, with bytes 6 to 9 zero.
            if (data.size() < c.offset + c.data.size()) data.resize(c.offset + c.data.size());
            data.replace(c.offset, c.data.size(), c.data);
            break;
        }
        case FileCall::kSync:
            if ((effects & kData) != 0)
                d.files[static_cast<size_t>(c.file)].synced = d.files[static_cast<size_t>(c.file)].current;
            // A journalled disk makes just the data durable here, and the name waits for kSyncDir.
            // On FAT the pending changes are kept, so a renamed file's old entry stays durable
            // beside the new one until then.
            if (fat && (effects & kEntries) != 0) {
                // The file's own entries are written with it, under every
                // name it has now.
                for (const auto &[name, file] : d.live)
                    if (file == c.file) d.durable[name] = file;
                d.movedUnwritten.erase(c.file);
            }
            if (fat && (effects & kTable) != 0) writeTable(d);
            break;
        case FileCall::kSyncDir:
            if (!fat || (effects & kEntries) != 0) {
                for (const FileCall &p : d.pending) {
                    if (fat && p.kind == FileCall::kRename) {
                        // The old entry goes; the new one keeps what it named
                        // (nothing, for a new name) until the file is written.
                        d.durable.erase(p.name);
                        // Say t, file 1, is renamed over a, file 0, and the directory is synced
                        // before file 1 is. Then a goes on naming file 0, and if that file's
                        // clusters are freed on the disk too, statesOf() shows a as an empty
                        // entry.
                        if (d.movedUnwritten.count(p.file) == 0) d.durable[p.to] = p.file;
                        else if (d.durable.count(p.to) == 0) d.durable[p.to] = kEmptyEntry;
                    } else if (fat && p.kind == FileCall::kCreate) {
                        // An entry that durable already has under this name is left alone, such as
                        // the one the file's own kSync wrote earlier.
                        if (d.durable.count(p.name) == 0) d.durable[p.name] = p.file;
                    } else {
                        applyToNames(d.durable, p);
                    }
                }
                d.pending.clear();
            }
            if (fat && (effects & kTable) != 0) writeTable(d);
            break;
        case FileCall::kRename:
            if (fat) {
                // Looked up now because applyToNames() below overwrites the name; whether the old
                // file can be released is asked after that.
                if (d.live.count(c.to) != 0) replaced = d.live[c.to];
                d.movedUnwritten.insert(c.file);
            }
            break;
        // Modes and owners are not modelled, and a removal is dealt with by the name changes
        // below.
        default: break;
    }
    if (changesNames(c)) {
        applyToNames(d.live, c);
        d.pending.push_back(c);
    }
    if (fat) {
        releaseIfGone(d, replaced);
        // A replaced file that a descriptor still holds is released at its last kClose, not at the
        // rename. A directory sync between the two therefore finds nothing of it to free.
        if (c.kind == FileCall::kUnlink || c.kind == FileCall::kClose) releaseIfGone(d, c.file);
    }
}

void statesOf(const Disk &d, CutModel model, const std::string &what, std::vector<CutState> &out) {
    if (model == CutModel::kFat) {
        // An entry that still names a file's freed clusters.
        Names names = d.durable;
        for (auto &[name, file] : names)
            if (d.freed.count(file) != 0) file = kEmptyEntry;
        expand(names, d.files, what, out);
        return;
    }
    // The name changes since the directory's last sync, in order, up to any point.
    for (size_t upTo = 0; upTo <= d.pending.size(); ++upTo) {
        // Starts again from durable in each round: two pending changes give the names after 0, 1
        // and 2 of them. With none pending, the single round yields the durable names.
        Names names = d.durable;
        for (size_t i = 0; i < upTo; ++i) applyToNames(names, d.pending[i]);
        expand(names, d.files,
               std::to_string(upTo) + " of " + std::to_string(d.pending.size()) + " unsynced name changes", out);
    }
}

std::string effectsWritten(unsigned effects) {
    std::string out;
    // A mask of 5, kData and kTable, reads "data, allocation table".
    for (const auto &[bit, what] : {std::pair{kData, "data"}, {kEntries, "entries"}, {kTable, "allocation table"}})
        if ((effects & bit) != 0) out += (out.empty() ? "" : ", ") + std::string(what);
    return "cut inside the sync that follows, written: " + out;
}

}  // namespace

std::vector<CutState> statesAfterCut(const DiskImage &before, const std::vector<FileCall> &calls, size_t done,
                                     CutModel model) {
    Disk d;
    for (const auto &[name, entry] : before) {
        // What the image holds counts as fully durable, so current and synced start out equal. The
        // calls must come from a recorder that started on this image, or the file numbers will not
        // match.
        d.durable[name] = d.live[name] = static_cast<int>(d.files.size());
        d.files.push_back({entry.link, entry.content, entry.content});
    }
    // A count past the end means the whole sequence.
    done = std::min(done, calls.size());
    for (size_t i = 0; i < done; ++i) apply(d, calls[i], model, kAll);
    std::vector<CutState> out;
    statesOf(d, model, "", out);
    if (model != CutModel::kFat || done == calls.size()) return out;
    // A cut inside the next call, when a sync: its writes in any order, any
    // part of them written.
    const FileCall &next = calls[done];
    if (next.kind != FileCall::kSync && next.kind != FileCall::kSyncDir) return out;
    // Masks 0 and kAll are left out: nothing written gives the states already listed, and
    // everything written is a cut after this call. The kData bit changes nothing in a kSyncDir, so
    // some states repeat, and they are not filtered.
    for (unsigned effects = 1; effects < kAll; ++effects) {
        Disk inside = d;
        apply(inside, next, model, effects);
        statesOf(inside, model, effectsWritten(effects), out);
    }
    return out;
}

}  // namespace qt
