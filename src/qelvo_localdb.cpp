// The local database file: "Object_<i>=<name>" lines, each followed by the
// "<param>_<i>=<value>" lines of that object. Storing replaces the file as a
// whole or not at all; loading appends what the file describes to a root.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qelvo_diag.h"
#include "qelvo_link.h"
#include "qelvo_list.h"
#include "qelvo_sys.h"

namespace qelvo {
namespace {

bool equal(const char *a, const char *b) { return strcmp(a, b) == 0; }

// ---- Store ------------------------------------------------------------------

constexpr size_t kWriteBufferSize = 32 * 1024;

// Working memory of one store, from the heap rather than a caller's stack.
struct StoreScratch {
    char target[PATH_MAX];  // the regular file that receives the content
    char temp[PATH_MAX];    // the new file, renamed over the target at the end
    char link[PATH_MAX];
    char buffer[kWriteBufferSize];
    bool targetExists;
    mode_t targetMode;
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

// Follows symbolic links at path, so that a link keeps naming the file that
// holds the new content. False when the path names something other than a
// regular file that this process may write (or nothing that can be resolved).
bool resolveTarget(const char *path, StoreScratch &s) {
    if (path[0] == '\0' || strlen(path) >= sizeof s.target) return false;
    strcpy(s.target, path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(s.target, &st) != 0) {
            s.targetExists = false;
            return errno == ENOENT;
        }
        if (S_ISREG(st.st_mode)) {
            // A file this process could not open for writing (a read-only
            // one) must not be replaced behind its back by the rename.
            if (faccessat(AT_FDCWD, s.target, W_OK, AT_EACCESS) != 0) return false;
            s.targetExists = true;
            s.targetMode = st.st_mode & 07777;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) return false;
        const ssize_t length = readlink(s.target, s.link, sizeof s.link - 1);
        if (length < 0) return false;
        s.link[length] = '\0';
        // A relative link is relative to the directory that holds the link.
        const char *slash = strrchr(s.target, '/');
        const size_t dirLength = s.link[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - s.target) + 1;
        if (dirLength + static_cast<size_t>(length) >= sizeof s.target) return false;
        memcpy(s.target + dirLength, s.link, static_cast<size_t>(length) + 1);
    }
    return false;
}

// Unpredictable letters for the temporary name; O_EXCL keeps a clash or a
// planted link from ever being written through.
void randomLetters(char *out, size_t count) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[32];
    if (count > sizeof bytes) count = sizeof bytes;
    if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        static unsigned counter;
        unsigned long long mix = static_cast<unsigned long long>(time(nullptr)) ^
                                 (static_cast<unsigned long long>(getpid()) << 20) ^
                                 (++counter * 0x9e3779b97f4a7c15ull);
        for (size_t i = 0; i < count; ++i) {
            mix ^= mix >> 29;
            mix *= 0xbf58476d1ce4e5b9ull;
            bytes[i] = static_cast<unsigned char>(mix >> 32);
        }
    }
    for (size_t i = 0; i < count; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    out[count] = '\0';
}

// Creates the new file beside the target. A file that replaces nothing gets
// what fopen would give it (0666 less the umask, which the kernel applies).
int createTemp(StoreScratch &s) {
    const char *slash = strrchr(s.target, '/');
    const size_t dirLength = slash == nullptr ? 0 : static_cast<size_t>(slash - s.target) + 1;
    static const char kStem[] = ".qelvo-";
    constexpr size_t kRandom = 16;
    if (dirLength + sizeof kStem + kRandom + 4 >= sizeof s.temp) return -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char *at = s.temp;
        memcpy(at, s.target, dirLength);
        at += dirLength;
        memcpy(at, kStem, sizeof kStem - 1);
        at += sizeof kStem - 1;
        randomLetters(at, kRandom);
        memcpy(at + kRandom, ".tmp", 5);
        const int fd = sys::files.open(s.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                       s.targetExists ? 0600 : 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

// Makes the rename itself durable. The new file is in place already, so a
// failure here does not fail the store.
void syncDirectory(StoreScratch &s) {
    const char *slash = strrchr(s.target, '/');
    char *dir = s.link;
    if (slash == nullptr) {
        strcpy(dir, ".");
    } else {
        const size_t length = slash == s.target ? 1 : static_cast<size_t>(slash - s.target);
        memcpy(dir, s.target, length);
        dir[length] = '\0';
    }
    const int fd = sys::files.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    sys::files.fsync(fd);
    sys::files.close(fd);
}

// Writes the list to a new file and renames it over the target, so that the
// target holds either its old content or the whole new one.
int32_t replaceFile(const char *api, ObjNode &root, const char *path, StoreScratch &s) {
    if (!resolveTarget(path, s)) {
        QELVO_REPORT(api, kError, QELVO_MSG_OPEN_WRITE, path);
        return -1;
    }
    const int fd = createTemp(s);
    if (fd < 0) {
        QELVO_REPORT(api, kError, QELVO_MSG_OPEN_WRITE, path);
        return -1;
    }
    bool ok = !s.targetExists || sys::files.fchmod(fd, s.targetMode) == 0;
    ok = ok && writeLines(fd, root, s);
    ok = ok && sys::files.fsync(fd) == 0;
    ok = sys::files.close(fd) == 0 && ok;
    ok = ok && sys::files.rename(s.temp, s.target) == 0;
    if (!ok) {
        sys::files.unlink(s.temp);
        QELVO_REPORT(api, kError, QELVO_MSG_WRITE_FAILED, path);
        return -1;
    }
    syncDirectory(s);
    return 0;
}

// ---- Load -------------------------------------------------------------------

enum class Split { kEntry, kNoValue, kNoKey };

// Splits "key=value\n" (length characters, as read) in place. Leading '='
// are skipped; an empty value is a value. kNoKey only for a line of '=' alone
// without its newline.
Split splitLine(char *line, size_t length, char **key, char **value) {
    char *start = line;
    while (*start == '=') ++start;
    if (*start == '\0') return Split::kNoKey;
    char *equals = strchr(start, '=');
    if (equals == nullptr) return Split::kNoValue;
    *equals = '\0';
    *key = start;
    *value = equals + 1;
    // A line read holds one newline at most, as its last character.
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    return Split::kEntry;
}

// Decimal in the manner of atoi (blanks, sign, digits up to the first other
// character, 0 without digits), saturated instead of overflowing.
long decimalValue(const char *text) {
    // What the store writes, plain digits too few to overflow, needs none of
    // the rules below.
    long plain = 0;
    const char *digit = text;
    for (; *digit >= '0' && *digit <= '9' && digit - text < 9; ++digit) plain = plain * 10 + (*digit - '0');
    if (digit != text && !(*digit >= '0' && *digit <= '9')) return plain;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value <= INT_MAX) value = value * 10 + (*text - '0');
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<long>(value);
}

// Cuts the key at its last underscore (not the first character) and returns
// the number after it; -1 and the key whole when there is none. *length
// receives the length of what is left of the key.
long takeIndex(char *key, size_t *length) {
    char *underscore = key[0] != '\0' ? strrchr(key + 1, '_') : nullptr;
    if (underscore == nullptr) {
        *length = strlen(key);
        return -1;
    }
    *underscore = '\0';
    *length = static_cast<size_t>(underscore - key);
    return decimalValue(underscore + 1);
}

// The parameter names given to the loader's current object, as a small bit
// filter: a name it has not seen cannot be in the object yet and is appended
// at once, instead of being compared with every parameter the object holds.
class NameFilter {
public:
    void clear() { memset(words_, 0, sizeof words_); }

    // True when the name may have been added before; adds it in any case.
    // The length and three characters tell most names of one object apart;
    // a clash only costs the full comparison.
    bool testAndAdd(const char *name, size_t length) {
        const auto *c = reinterpret_cast<const unsigned char *>(name);
        uint32_t hash = static_cast<uint32_t>(length);
        if (length > 0) hash = hash * 16777619u ^ (c[0] | c[length - 1] << 8 | c[length / 2] << 16);
        hash *= 2654435761u;
        const uint32_t a = hash >> 24, b = (hash >> 16) & 255u;
        const bool seen = test(a) && test(b);
        words_[a >> 5] |= 1u << (a & 31u);
        words_[b >> 5] |= 1u << (b & 31u);
        return seen;
    }

private:
    bool test(uint32_t bit) const { return (words_[bit >> 5] >> (bit & 31u)) & 1u; }

    uint32_t words_[8] = {};
};

class Loader {
public:
    explicit Loader(ObjNode &root) : root_(root) {}

    // Takes one line of the file, of length characters; false stops the
    // load with -1.
    bool take(char *line, size_t length) {
        char *key = nullptr;
        char *value = nullptr;
        switch (splitLine(line, length, &key, &value)) {
            case Split::kNoKey: return false;
            case Split::kNoValue: return true;
            case Split::kEntry: break;
        }
        size_t keyLength = 0;
        const long index = takeIndex(key, &keyLength);
        // Only what the store writes for objects is an object line, so
        // parameters whose names begin with "Object" survive.
        if (keyLength == 6 && memcmp(key, "Object", 6) == 0) return takeObject(index, value);
        return takeParam(index, key, keyLength, value);
    }

private:
    bool takeObject(long index, const char *name) {
        if (index < 0) {
            QELVO_REPORT("qelvo_loadLocalDB", kError, QELVO_MSG_OBJ_INDEX);
            return false;
        }
        current_ = qelvo_addObjList(&root_, name, 0, 0, 0, 0);
        index_ = index;
        names_.clear();
        return current_ != nullptr;
    }

    // A parameter the list refuses stops the load rather than vanishing.
    bool takeParam(long index, const char *name, size_t nameLength, const char *value) {
        if (current_ == nullptr || index != index_) {
            QELVO_REPORT("qelvo_loadLocalDB", kError, QELVO_MSG_PARAM_INDEX);
            return false;
        }
        // Only this load fills the current object, so a name the filter has
        // not seen is certainly missing from it: the edit would append it.
        if (!names_.testAndAdd(name, nameLength)) return qelvo_addParamList(current_, name, 0, value, 0) != nullptr;
        const EditResult result = setOrAppendParam("qelvo_editSelfNode", *current_, name, value, 0, 0);
        return result == EditResult::kUpdated || result == EditResult::kAppended;
    }

    ObjNode &root_;
    ObjNode *current_ = nullptr;
    long index_ = -1;
    NameFilter names_;
};

}  // namespace
}  // namespace qelvo

using namespace qelvo;

QELVO_EXPORT int32_t qelvo_storeLocalDB(ObjNode *root, const char *path) {
    if (root == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_NULL_ROOT);
        return -1;
    }
    if (const char *name = firstUnrepresentable(*root)) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_NOT_REPRESENTABLE, name);
        return -1;
    }
    if (path == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_OPEN_WRITE, "(null)");
        return -1;
    }
    auto *scratch = static_cast<StoreScratch *>(qelvo_calloc(1, sizeof(StoreScratch), kFile, __LINE__));
    if (scratch == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_OPEN_WRITE, path);
        return -1;
    }
    const int32_t result = replaceFile(__func__, *root, path, *scratch);
    qelvo_free(scratch, kFile, __LINE__);
    return result;
}

QELVO_EXPORT int32_t qelvo_loadLocalDB(ObjNode *root, const char *path) {
    FILE *file = path != nullptr ? sys::files.fopen(path, "r") : nullptr;
    if (file == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_NOT_FOUND, path != nullptr ? path : "(null)");
        return -1;
    }
    if (root == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_NULL_ROOT);
        fclose(file);
        return -1;
    }
    Loader loader(*root);
    char *line = nullptr;
    size_t capacity = 0;
    int32_t result = 0;
    for (ssize_t length; (length = getline(&line, &capacity, file)) >= 0;) {
        if (!loader.take(line, static_cast<size_t>(length))) {
            result = -1;
            break;
        }
    }
    // A read error is not the end of the file.
    if (result == 0 && ferror(file)) result = -1;
    free(line);
    fclose(file);
    return result;
}
