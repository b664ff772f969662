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

// Working memory of one store, from the heap rather than a caller's stack.
struct StoreScratch {
    Replacement file;
    char buffer[kWriteBufferSize];
};

// A text that the line format cannot carry would load back as another list
// (or inject lines), so such a list is not stored at all.
const char *firstUnrepresentable(ObjNode &root) {
    for (ObjNode &obj : objectsOf(root)) {
        if (strchr(obj.name, '\n') != nullptr) return obj.name;
        for (ParamNode &param : paramsOf(obj)) {
            const bool badName = param.name[0] == '\0' || strpbrk(param.name, "\n=") != nullptr ||
                                 equal(param.name, "Object");
            if (badName || strchr(param.value, '\n') != nullptr) return param.name;
        }
    }
    return nullptr;
}

// Buffered writes of the file's lines; remembers the first failure.
class LineWriter {
public:
    LineWriter(int fd, char *buffer, size_t size) : fd_(fd), buffer_(buffer), size_(size) {}

    void text(const char *text) { bytes(text, strlen(text)); }
    void character(char c) { bytes(&c, 1); }
    // Word-sized: 64-bit division would pull libgcc's helpers (over 3 KB)
    // into the 32-bit library.
    void number(size_t n) {
        char digits[24];
        size_t at = sizeof digits;
        do {
            digits[--at] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        bytes(digits + at, sizeof digits - at);
    }

    // Writes what is buffered; true when every write so far succeeded.
    bool flush() {
        const char *at = buffer_;
        while (ok_ && used_ > 0) {
            const ssize_t written = sys::files.write(fd_, at, used_);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                ok_ = false;
                break;
            }
            at += written;
            used_ -= static_cast<size_t>(written);
        }
        used_ = 0;
        return ok_;
    }

private:
    void bytes(const char *data, size_t length) {
        while (length > 0 && ok_) {
            if (used_ == size_) flush();
            const size_t room = size_ - used_;
            const size_t part = length < room ? length : room;
            memcpy(buffer_ + used_, data, part);
            used_ += part;
            data += part;
            length -= part;
        }
    }

    int fd_;
    char *buffer_;
    size_t size_;
    size_t used_ = 0;
    bool ok_ = true;
};

bool writeLines(int fd, ObjNode &root, StoreScratch &s) {
    LineWriter out(fd, s.buffer, sizeof s.buffer);
    size_t index = 0;
    for (ObjNode &obj : objectsOf(root)) {
        out.text("Object_");
        out.number(index);
        out.character('=');
        out.text(obj.name);
        out.character('\n');
        for (ParamNode &param : paramsOf(obj)) {
            out.text(param.name);
            out.character('_');
            out.number(index);
            out.character('=');
            out.text(param.value);
            out.character('\n');
        }
        ++index;
    }
    return out.flush();
}

// Writes the list to a new file and renames it over the target, so that the
// target holds either its old content or the whole new one.
int32_t replaceFile(const char *api, ObjNode &root, const char *path, StoreScratch &s) {
    Replacement &file = s.file;
    if (!resolveTarget(path, file)) {
        QELVO_REPORT(api, kError, QELVO_MSG_OPEN_WRITE, path);
        return -1;
    }
    const int fd = createTemp(file);
    if (fd < 0) {
        QELVO_REPORT(api, kError, QELVO_MSG_OPEN_WRITE, path);
        return -1;
    }
    bool ok = !file.targetExists || sys::files.fchmod(fd, file.targetMode) == 0;
    ok = ok && writeLines(fd, root, s);
    ok = ok && sys::files.fsync(fd) == 0;
    ok = sys::files.close(fd) == 0 && ok;
    ok = ok && sys::files.rename(file.temp, file.target) == 0;
    if (!ok) {
        sys::files.unlink(file.temp);
        QELVO_REPORT(api, kError, QELVO_MSG_WRITE_FAILED, path);
        return -1;
    }
    // Makes the rename itself durable.
    syncDirectory(file);
    return 0;
}

}  // namespace

int32_t storeFile(const char *api, ObjNode &root, const char *path) {
    if (const char *name = firstUnrepresentable(root)) {
        QELVO_REPORT(api, kError, QELVO_MSG_NOT_REPRESENTABLE, name);
        return -1;
    }
    if (path == nullptr) {
        QELVO_REPORT(api, kError, QELVO_MSG_OPEN_WRITE, "(null)");
        return -1;
    }
    auto *scratch = static_cast<StoreScratch *>(qelvo_calloc(1, sizeof(StoreScratch), kFile, __LINE__));
    if (scratch == nullptr) {
        QELVO_REPORT(api, kError, QELVO_MSG_OPEN_WRITE, path);
        return -1;
    }
    const int32_t result = replaceFile(api, root, path, *scratch);
    qelvo_free(scratch, kFile, __LINE__);
    return result;
}

}  // namespace qelvo
