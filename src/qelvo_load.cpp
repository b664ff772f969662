#include "qelvo_load.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelvo_append.h"
#include "qelvo_diag.h"
#include "qelvo_find.h"
#include "qelvo_sys.h"

namespace qelvo {
namespace {

// ---- One line ---------------------------------------------------------------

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

// ---- The index of a key -------------------------------------------------------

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

// ---- Names given to one object ------------------------------------------------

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

// ---- The loader -----------------------------------------------------------------

// Appends objects as qelvo_addObjList does and sets parameters as
// qelvo_editSelfNode does, reporting under their names; its own reports go
// out under api.
class Loader {
public:
    Loader(const char *api, ObjNode &root) : api_(api), root_(root) {}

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
            QELVO_REPORT(api_, kError, QELVO_MSG_OBJ_INDEX);
            return false;
        }
        current_ = appendObject(root_, name, 0, 0, 0, 0);
        index_ = index;
        names_.clear();
        return current_ != nullptr;
    }

    // A parameter the list refuses stops the load rather than vanishing.
    bool takeParam(long index, const char *name, size_t nameLength, const char *value) {
        if (current_ == nullptr || index != index_) {
            QELVO_REPORT(api_, kError, QELVO_MSG_PARAM_INDEX);
            return false;
        }
        // Only this load fills the current object, so a name the filter has
        // not seen is certainly missing from it: the edit would append it.
        if (!names_.testAndAdd(name, nameLength)) return appendParam(*current_, name, 0, value, 0) != nullptr;
        const EditResult result = setOrAppendParam("qelvo_editSelfNode", *current_, name, value, 0, 0);
        return result == EditResult::kUpdated || result == EditResult::kAppended;
    }

    const char *api_;
    ObjNode &root_;
    ObjNode *current_ = nullptr;
    long index_ = -1;
    NameFilter names_;
};

// ---- Reading the file -------------------------------------------------------------

// Gives each line to the loader: 0 when every line was taken and the file
// read to its end, else -1.
int32_t readLines(FILE *file, Loader &loader) {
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
    return result;
}

}  // namespace

int32_t loadFile(const char *api, ObjNode *root, const char *path) {
    FILE *file = path != nullptr ? sys::files.fopen(path, "r") : nullptr;
    if (file == nullptr) {
        QELVO_REPORT(api, kError, QELVO_MSG_NOT_FOUND, path != nullptr ? path : "(null)");
        return -1;
    }
    if (root == nullptr) {
        QELVO_REPORT(api, kError, QELVO_MSG_NULL_ROOT);
        fclose(file);
        return -1;
    }
    Loader loader(api, *root);
    const int32_t result = readLines(file, loader);
    fclose(file);
    return result;
}

}  // namespace qelvo
