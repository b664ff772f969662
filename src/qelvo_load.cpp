#include "qelvo_load.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "qelvo_append.h"
#include "qelvo_diag.h"
#include "qelvo_find.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"
#include "qelvo_sys.h"
#include "qelvo_text.h"

namespace qelvo {
namespace {

// ---- One line ---------------------------------------------------------------

// The most of one line a load holds. A store writes no line longer than a
// name, a value and an index (some 400 bytes), so every line it wrote is
// held whole; of a longer, corrupt one only this much, the rest read through,
// so that one line of any length costs no more memory than this.
constexpr size_t kLineBound = 64 * 1024;
// Longer than any name or value, so that a held text this long is refused
// as the whole one would be.
constexpr size_t kTextRoom = 256;

enum class Split { kEntry, kNoValue, kNoKey };

// Splits "key=value\n" (length characters, as read) in place. Leading '='
// are skipped; an empty value is a value. kNoKey only for a line of '=' alone
// without its newline.
Split splitLine(char *line, size_t length, char **key, char **value) {
    char *start = line;
    while (*start == '=') ++start;
    if (*start == '\0') return Split::kNoKey;
    char *equals = start;
    while (*equals != '=')
        if (*equals++ == '\0') return Split::kNoValue;
    *equals = '\0';
    *key = start;
    *value = equals + 1;
    // A line read holds one newline at most, as its last character.
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    return Split::kEntry;
}

// ---- The index of a key -------------------------------------------------------

// The number an index text denotes, read in the manner of atoi (blanks, a
// sign, digits up to the first other character; no digits is 0) but at any
// length: its digits without leading zeros, so that equal numbers have equal
// digits.
struct Index {
    bool present = false;  // the key had an index at all
    bool negative = false;
    const char *digits = "";
    size_t length = 0;  // 0 for the number 0

    bool legal() const { return present && !(negative && length > 0); }
};

bool sameNumber(const Index &a, const Index &b) {
    return a.legal() && a.length == b.length && memcmp(a.digits, b.digits, a.length) == 0;
}

Index readIndex(const char *text) {
    Index index;
    index.present = true;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    index.negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    while (*text == '0') ++text;
    index.digits = text;
    while (*text >= '0' && *text <= '9') ++text;
    index.length = static_cast<size_t>(text - index.digits);
    return index;
}

// Cuts the key at its last underscore (not the first character) and reads
// the index after it; none and the key whole when there is no underscore.
// *length receives the length of what is left of the key.
Index takeIndex(char *key, size_t *length) {
    char *underscore = key[0] != '\0' ? strrchr(key + 1, '_') : nullptr;
    if (underscore == nullptr) {
        *length = strlen(key);
        return Index{};
    }
    *underscore = '\0';
    *length = static_cast<size_t>(underscore - key);
    return readIndex(underscore + 1);
}

// ---- Names given to one object ------------------------------------------------

// The parameter names given to the loader's current object. Only this load
// fills that object, so a name not given before is certainly missing from it
// and is appended at once, instead of being compared with every parameter the
// object holds. For the first names a small bit filter tells most new names
// apart; from kExactFrom parameters on, an exact set of the object's records
// (open addressing, from the library's heap, given back with each new object
// and at the end of the load) finds a name without walking the object.
class ObjectNames {
public:
    // A name's hash beside its record: a probe compares names only when the
    // hashes are equal. An empty slot has no record.
    struct Slot {
        ParamNode *param;
        uint32_t hash;
    };

    ObjectNames() = default;
    ObjectNames(const ObjectNames &) = delete;
    ObjectNames &operator=(const ObjectNames &) = delete;
    ~ObjectNames() { reset(); }

    void reset() {
        release(slots_);
        slots_ = nullptr;
        size_ = 0;
        count_ = 0;
        memset(words_, 0, sizeof words_);
    }

    // Once the set is exact, slotFor() answers instead of the filter.
    bool exact() const { return slots_ != nullptr; }

    // The slot holding the name (the load never gives an object two
    // parameters of one name), else the empty slot where it goes.
    // Inlined in both its callers: less flash than the call.
    __attribute__((always_inline)) Slot &slotFor(const char *name, uint32_t hash) const {
        for (uint32_t at = hash;; ++at) {
            Slot &slot = slots_[at & (size_ - 1)];
            if (slot.param == nullptr || (slot.hash == hash && equal(slot.param->name, name))) return slot;
        }
    }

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

    // Counts a parameter appended to obj (and placed in its slot already
    // when the set is exact); false when memory for the set runs out.
    bool added(ObjNode &obj) {
        if (++count_ < kExactFrom || count_ * 4 <= size_ * 3) return true;
        // Four times the room, filled from the object itself: few fills,
        // and a table of at most six slots per parameter.
        release(slots_);
        size_ = size_ != 0 ? size_ * 4 : 4 * kExactFrom;
        slots_ = static_cast<Slot *>(allocate(size_, sizeof(Slot)));
        if (slots_ == nullptr) return false;
        for (ParamNode &param : paramsOf(obj)) {
            const uint32_t hash = nameHash(param.name);
            slotFor(param.name, hash) = {&param, hash};
        }
        return true;
    }

private:
    // Up to this many parameters the filter's clashes cost less than a set.
    static constexpr uint32_t kExactFrom = 32;

    bool test(uint32_t bit) const { return (words_[bit >> 5] >> (bit & 31u)) & 1u; }

    uint32_t words_[8] = {};
    Slot *slots_ = nullptr;
    uint32_t size_ = 0;  // a power of two, a quarter of it empty at least
    uint32_t count_ = 0;
};

// ---- The loader -----------------------------------------------------------------

// Appends objects as qelvo_addObjList does and sets parameters as
// qelvo_editSelfNode does, reporting under their names; its own reports go
// out under api.
class Loader {
public:
    Loader(const char *api, ObjNode &root) : api_(api), root_(root) {}

    // Takes one line of the file, of length characters; false stops the
    // load with -1. A cut line is the first kLineBound characters of a
    // longer one (with no NUL among them); rest tells whether what was not
    // held holds an '='.
    bool take(char *line, size_t length, bool cut, bool rest) {
        keepLine_ = false;
        char *key = nullptr;
        char *value = nullptr;
        const Split split = splitLine(line, length, &key, &value);
        // Beside a key that ends early the held value is too long for any
        // text, and the line is refused as a whole one would be; a key
        // running on past that is a name too long.
        Index index = index_;
        size_t keyLength = 0;
        const char *given = value;
        if (cut && (split != Split::kEntry || value > line + kLineBound - kTextRoom)) {
            if (split != Split::kEntry && !rest) return true;  // no '=' after the key: no value, skipped
            // The key runs on past what is held: a parameter name longer
            // than any, refused as such (or the line before any object).
            while (*line == '=') ++line;
            key = line;
            keyLength = strlen(line);
            given = "";
        } else {
            switch (split) {
                case Split::kNoKey: return false;
                case Split::kNoValue: return true;
                case Split::kEntry: break;
            }
            index = takeIndex(key, &keyLength);
            // Only what the store writes for objects is an object line, so
            // parameters whose names begin with "Object" survive.
            if (keyLength == 6 && memcmp(key, "Object", 6) == 0) return takeObject(index, value);
        }
        return takeParam(index, key, keyLength, given);
    }

    // True when the line just taken must stay as it is until the next
    // object line: the current object's index is read from it.
    bool keepsLine() const { return keepLine_; }

private:
    bool takeObject(const Index &index, const char *name) {
        if (!index.legal()) {
            QELVO_REPORT(api_, kError, QELVO_MSG_OBJ_INDEX);
            return false;
        }
        // The digits stay in this line's buffer, which the reader keeps.
        index_ = index;
        keepLine_ = true;
        current_ = appendObject(root_, name, 0, 0, 0, 0);
        names_.reset();
        return current_ != nullptr;
    }

    // A parameter the list refuses stops the load rather than vanishing.
    bool takeParam(const Index &index, const char *name, size_t nameLength, const char *value) {
        if (current_ == nullptr || !sameNumber(index, index_)) {
            QELVO_REPORT(api_, kError, QELVO_MSG_PARAM_INDEX);
            return false;
        }
        // The load never gives an object two parameters of one name: the one
        // found is the only one.
        ObjectNames::Slot *slot = nullptr;
        uint32_t hash = 0;
        ParamNode *found = nullptr;
        if (names_.exact()) {
            hash = nameHash(name);
            slot = &names_.slotFor(name, hash);
            found = slot->param;
        } else if (names_.testAndAdd(name, nameLength)) {
            found = static_cast<ParamNode *>(findNamed(current_->paramList, offsetof(ParamNode, link), name));
        }
        if (found != nullptr) return writeValue(kEditApi, found, value) == 0;
        ParamNode *added = appendParam(*current_, name, 0, value, 0);
        if (added == nullptr) return false;
        if (slot != nullptr) *slot = {added, hash};
        return counted();
    }

    bool counted() {
        if (names_.added(*current_)) return true;
        QELVO_REPORT(api_, kCritical, QELVO_MSG_MALLOC_TIGHT);
        return false;
    }

    static constexpr const char *kEditApi = "qelvo_editSelfNode";

    const char *api_;
    ObjNode &root_;
    ObjNode *current_ = nullptr;
    Index index_;
    bool keepLine_ = false;
    ObjectNames names_;
};

// ---- Reading the file -------------------------------------------------------------

// Reports why the file could not be opened or read to its end: memory
// running out in the C library, or the file itself.
void reportFailure(const char *api, const char *path, bool opened) {
    if (errno == ENOMEM) QELVO_REPORT(api, kCritical, QELVO_MSG_MALLOC_TIGHT);
    else if (opened) QELVO_REPORT(api, kError, QELVO_MSG_READ_FAILED, path);
    else QELVO_REPORT(api, kError, QELVO_MSG_NOT_FOUND, path != nullptr ? path : "(null)");
}

// A line buffer of the library's heap, grown as lines need up to the bound.
struct LineBuffer {
    char *data = nullptr;
    size_t capacity = 0;
};

enum class Read { kLine, kEnd, kFailed };

bool onlyEquals(const char *text, size_t length) {
    while (length > 0 && text[length - 1] == '=') --length;
    return length == 0;
}

// The next line into b, its first kLineBound bytes at most: *cut when it was
// longer (and holds no NUL there), *rest then whether the rest, read through
// a piece at a time, holds an '=' before any NUL (the loader reads a line as
// a C string). A piece that fills its room shows in the last byte, which
// fgets sets to the terminator only then: lengths are not read, since a
// line may hold NULs. The end of the file is its end only when the stream
// says so: a read error ends fgets too.
// Inlined into its one caller, which GCC declines at -Os: the call and its
// saved registers cost more flash than they spare.
__attribute__((always_inline)) inline Read readLine(FILE *file, LineBuffer &b, size_t *length, bool *cut, bool *rest) {
    char through[256];
    size_t held = 0;
    bool read = false, nul = false;
    *cut = *rest = false;
    for (;;) {
        if (held + 2 > b.capacity && b.capacity <= kLineBound) {
            const size_t capacity = b.capacity == 0               ? 128
                                    : b.capacity * 2 > kLineBound ? kLineBound + 1
                                                                  : b.capacity * 2;
            auto *grown = static_cast<char *>(resize(b.data, capacity));
            if (grown == nullptr) {
                errno = ENOMEM;
                return Read::kFailed;
            }
            b.data = grown;
            b.capacity = capacity;
        }
        const bool bounded = held + 2 > b.capacity;
        char *at = bounded ? through : b.data + held;
        const size_t room = bounded ? sizeof through : b.capacity - held;
        at[room - 1] = '\n';
        if (sys::files.fgets(at, static_cast<int>(room), file) == nullptr) {
            if (ferror(file) || !feof(file)) return Read::kFailed;
            if (!read) return Read::kEnd;
            break;
        }
        read = true;
        const bool goesOn = at[room - 1] == '\0' && at[room - 2] != '\n';
        const size_t text = strlen(at), got = goesOn ? room - 1 : text;
        if (bounded) {
            *cut = true;
            *rest = *rest || (!nul && memchr(at, '=', text) != nullptr);
            nul = nul || text < got;
        } else if (held > 0 || !goesOn || !onlyEquals(at, got)) {
            held += got;  // the '=' that begin a line, which the loader skips, are not held
        }
        if (!goesOn) break;
    }
    b.data[held] = '\0';
    *cut = *cut && strlen(b.data) == held;
    *length = held;
    return Read::kLine;
}

// Gives each line to the loader: 0 when every line was taken and the file
// read to its end, else -1.
int32_t readLines(const char *api, const char *path, FILE *file, Loader &loader) {
    // Two buffers: the current object's line stays in one while the other
    // reads on.
    LineBuffer lines[2];
    int at = 0;
    int32_t result = 0;
    for (;;) {
        size_t length = 0;
        bool cut = false, rest = false;
        errno = 0;
        const Read read = readLine(file, lines[at], &length, &cut, &rest);
        if (read != Read::kLine) {
            if (read == Read::kFailed) {
                reportFailure(api, path, true);
                result = -1;
            }
            break;
        }
        if (!loader.take(lines[at].data, length, cut, rest)) {
            result = -1;
            break;
        }
        if (loader.keepsLine()) at ^= 1;
    }
    release(lines[0].data);
    release(lines[1].data);
    return result;
}

}  // namespace

int32_t loadFile(const char *api, ObjNode *root, const char *path) {
    errno = 0;
    FILE *file = path != nullptr ? sys::files.fopen(path, "r") : nullptr;
    if (file == nullptr) {
        reportFailure(api, path, false);
        return -1;
    }
    int32_t result = -1;
    if (root == nullptr) {
        QELVO_REPORT(api, kError, QELVO_MSG_NULL_ROOT);
    } else {
        Loader loader(api, *root);
        result = readLines(api, path, file, loader);
    }
    // Everything was read already: a failed close of a read stream loses nothing.
    sys::files.fclose(file);
    return result;
}

}  // namespace qelvo
