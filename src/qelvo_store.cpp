#include "qelvo_store.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "qelvo_diag.h"
#include "qelvo_files.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"
#include "qelvo_sys.h"
#include "qelvo_text.h"

namespace qelvo {
namespace {

constexpr size_t kWriteBufferSize = 32 * 1024;
// Room for the longest fixed piece of a line, "Object_<20 digits>=".
constexpr size_t kPieceRoom = 32;

// Where the build asks for size (the device's flash) the text copy stays out
// of line; elsewhere its three copies cost little, and the calls a third of
// the store's time.
#ifdef __OPTIMIZE_SIZE__
#define QELVO_OUT_OF_LINE_FOR_SIZE __attribute__((noinline))
#else
#define QELVO_OUT_OF_LINE_FOR_SIZE
#endif

// Working memory of one store, from the heap rather than a caller's stack.
struct StoreScratch {
    Replacement file;
    char buffer[kWriteBufferSize];
};

// "Object_<index>=" starts an object's line; its tail "_<index>=" goes
// between the name and the value of each of the object's parameters.
class IndexKey {
public:
    // Word-sized: 64-bit division would pull libgcc's helpers (over 3 KB)
    // into the 32-bit library.
    void set(size_t index) {
        char *at = text_ + sizeof text_;
        *--at = '=';
        do {
            *--at = static_cast<char>('0' + index % 10);
            index /= 10;
        } while (index != 0);
        *--at = '_';
        start_ = at - 6;
        memcpy(start_, "Object", 6);
    }
    const char *objectLine() const { return start_; }
    size_t objectLength() const { return static_cast<size_t>(text_ + sizeof text_ - start_); }
    const char *paramKey() const { return start_ + 6; }
    size_t paramLength() const { return objectLength() - 6; }

private:
    char text_[kPieceRoom];
    char *start_ = text_;
};

// Assembles the file's lines in a buffer and writes it out whenever it
// fills; remembers the first failed write. Without a file (fd -1) or after a
// failure it goes on checking the texts and writes nothing.
class LineWriter {
public:
    LineWriter(int fd, char *buffer, size_t size) : fd_(fd), buffer_(buffer), at_(buffer), end_(buffer + size) {}

    // Null, or the first text in the file's order that the lines cannot
    // carry (for a value, its parameter's name). A list with such a text
    // would load back as another list, or inject lines.
    const char *lines(ObjNode &root) {
        IndexKey key;
        size_t index = 0;
        for (ObjNode &obj : objectsOf(root)) {
            key.set(index++);
            piece(key.objectLine(), key.objectLength());
            if (!text(obj.name, '\n', "\n", 1)) return obj.name;
            for (ParamNode &param : paramsOf(obj)) {
                if (param.name[0] == '\0' || equal(param.name, "Object") ||
                    !text(param.name, '=', key.paramKey(), key.paramLength()))
                    return param.name;
                if (!text(param.value, '\n', "\n", 1)) return param.name;
            }
        }
        return nullptr;
    }

    // Writes what is buffered; true when every write so far succeeded.
    bool flush() {
        const char *from = buffer_;
        while (fd_ >= 0 && from < at_) {
            const ssize_t written = sys::files.write(fd_, from, static_cast<size_t>(at_ - from));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                fd_ = -1;
                failed_ = true;
                break;
            }
            from += written;
        }
        at_ = buffer_;
        return !failed_;
    }

private:
    // Copies a text up to its terminator, then the piece that follows it:
    // one pass that measures, checks and copies. False when the text holds
    // a newline or the other refused character.
    QELVO_OUT_OF_LINE_FOR_SIZE bool text(const char *from, char refused, const char *next, size_t nextLength) {
        for (char c; (c = *from) != '\0'; ++from) {
            if (c == '\n' || c == refused) return false;
            if (at_ == end_) flush();
            *at_++ = c;
        }
        piece(next, nextLength);
        return true;
    }

    // The fixed pieces of a line, at most kPieceRoom bytes.
    void piece(const char *data, size_t length) {
        if (static_cast<size_t>(end_ - at_) < length) flush();
        memcpy(at_, data, length);
        at_ += length;
    }

    int fd_;
    char *buffer_;
    char *at_;
    char *end_;
    bool failed_ = false;
};

// kNotSynced: the new file is in place, but its sync after the rename
// failed, so a power cut may still undo the store (or, on FAT, damage it).
enum class Outcome { kStored, kCannotOpen, kWriteFailed, kRefused, kNotSynced };

// Gives the new file the replaced one's owner and group where this process
// may, its group alone where only that is allowed, and then its permission
// bits. Runs after the writes, which would clear setuid and setgid bits of
// an unprivileged writer. False when the bits cannot be set.
bool takeOwnerAndMode(int fd, const Replacement &r) {
    // Another user's file keeps its owner only for a privileged process; a
    // member of the file's group keeps at least the group. Failing both,
    // the file is the writer's, as any new file would be.
    if (sys::files.fchown(fd, r.targetOwner, r.targetGroup) != 0)
        sys::files.fchown(fd, static_cast<uid_t>(-1), r.targetGroup);
    return sys::files.fchmod(fd, r.targetMode) == 0;
}

// Writes the list to a new file and renames it over the target, so that the
// target holds either its old content or the whole new one. The texts are
// checked while they are copied, also when there is no file to write to: a
// refused list never reaches the rename, and its new file is removed.
//
// The file stays open over the rename and is synced once more after it: FAT
// writes a moved file's directory entry (first cluster, size) only with the
// file itself, and the directory's sync would otherwise make the replaced
// file's clusters free while the entry still names them. Elsewhere that
// sync commits the rename, which leaves the directory's sync nothing to do.
// The replaced file is held over the rename and that sync: FAT would free
// its clusters at the rename, and that sync could write the freed clusters
// before the new entry.
Outcome replaceFile(ObjNode &root, const char *path, StoreScratch *s, char (&spare)[kPieceRoom], const char *&refused) {
    Replacement *file = s != nullptr ? &s->file : nullptr;
    const int fd = file != nullptr && resolveTarget(path, *file) ? createTemp(*file) : -1;
    LineWriter out(fd, s != nullptr ? s->buffer : spare, s != nullptr ? sizeof s->buffer : sizeof spare);
    refused = out.lines(root);
    if (fd < 0) return Outcome::kCannotOpen;
    bool ok = out.flush() && refused == nullptr;
    ok = ok && (!file->targetExists || takeOwnerAndMode(fd, *file));
    ok = ok && sys::files.fsync(fd) == 0;
    const int held = ok ? holdReplaced(*file) : -1;
    ok = ok && sys::files.rename(file->temp, file->target) == 0;
    const bool synced = ok && sys::files.fsync(fd) == 0;
    if (held >= 0) sys::files.close(held);
    if (!ok) {
        // Removed while still locked, so that no cleaner sees it unlocked.
        sys::files.unlink(file->temp);
        sys::files.close(fd);
        return refused != nullptr ? Outcome::kRefused : Outcome::kWriteFailed;
    }
    // Everything is synced already; a failing close loses nothing.
    sys::files.close(fd);
    // Before the directory's sync, which makes the removals durable too:
    // else a cut in the next store could bring them back beside its own.
    if (synced) removeStaleTemps(*file);
    syncDirectory(*file);
    return synced ? Outcome::kStored : Outcome::kNotSynced;
}

}  // namespace

// A list with a text that the lines cannot carry is reported as such
// whatever else fails, as when the texts were checked before anything else.
int32_t storeFile(const char *api, ObjNode &root, const char *path) {
    auto *scratch = path == nullptr ? nullptr : static_cast<StoreScratch *>(allocate(1, sizeof(StoreScratch)));
    char spare[kPieceRoom];  // checks the texts when there is no memory for a store
    const char *refused = nullptr;
    const Outcome outcome = replaceFile(root, path, scratch, spare, refused);
    if (refused != nullptr) QELVO_REPORT(api, kError, QELVO_MSG_NOT_REPRESENTABLE, refused);
    else if (outcome == Outcome::kCannotOpen && scratch != nullptr && scratch->file.refused != nullptr)
        QELVO_REPORT(api, kError, QELVO_MSG_NOT_TRUSTED, scratch->file.refused, scratch->file.target);
    else if (outcome == Outcome::kCannotOpen)
        QELVO_REPORT(api, kError, QELVO_MSG_OPEN_WRITE, path == nullptr ? "(null)" : path);
    else if (outcome == Outcome::kNotSynced) QELVO_REPORT(api, kError, QELVO_MSG_NOT_SYNCED, path);
    else if (outcome != Outcome::kStored) QELVO_REPORT(api, kError, QELVO_MSG_WRITE_FAILED, path);
    release(scratch);
    return outcome == Outcome::kStored ? 0 : -1;
}

}  // namespace qelvo
