#include "qelvo_find.h"

#include <string.h>

#include "qelvo_diag.h"

namespace qelvo {
namespace {

// ---- The name matcher ---------------------------------------------------------

// A piece of an object name to look for. Names are short and pieces are
// mostly whole names or prefixes of them, so few starts leave room for the
// piece: they are tried inline, without measuring the name first, and only a
// long run of starts is left to the C library's search for a character.
class NamePiece {
public:
    explicit NamePiece(const char *piece) : piece_(piece), length_(strlen(piece)) {
        if (length_ == 0 || length_ >= QELVO_NAME_SIZE) return;
        tail_ = length_ - 1;
        first_ = piece[0];
        final_ = piece[tail_];
        inlineEnd_ = kInlineStarts < QELVO_NAME_SIZE - tail_ ? kInlineStarts : QELVO_NAME_SIZE - tail_;
    }

    bool within(const char (&name)[QELVO_NAME_SIZE]) const {
        if (length_ == 0) return true;
        if (length_ >= QELVO_NAME_SIZE) return false;
        // A start has room while the piece's last character would not fall
        // on the name's terminator; the name's own characters are never NUL,
        // so no start inside the name is passed over.
        size_t at = 0;
        for (; at < inlineEnd_ && name[at + tail_] != '\0'; ++at)
            if (name[at] == first_ && name[at + tail_] == final_ && matchesInside(name, at)) return true;
        if (at < kInlineStarts || name[at + tail_] == '\0') return false;
        // Many starts left: measure the name and search for the first character.
        const size_t nameLength = strlen(name);
        if (nameLength < at + length_) return false;
        for (size_t starts = nameLength - length_ - at + 1; starts > 0;) {
            const char *from = name + at;
            const char *hit = static_cast<const char *>(memchr(from, first_, starts));
            if (hit == nullptr) return false;
            if (hit[tail_] == final_ && memcmp(hit, piece_, length_) == 0) return true;
            const size_t passed = static_cast<size_t>(hit - from) + 1;
            at += passed;
            starts -= passed;
        }
        return false;
    }

private:
    static constexpr size_t kInlineStarts = 16;

    // The piece holds no NUL, so equal bytes lie inside the name, provided
    // the name does not end before the start (what follows its terminator
    // in the field is not the name's).
    bool matchesInside(const char (&name)[QELVO_NAME_SIZE], size_t at) const {
        return memcmp(name + at, piece_, length_) == 0 && (at == 0 || strnlen(name, at) == at);
    }

    const char *piece_;
    size_t length_;
    size_t tail_ = 0;
    size_t inlineEnd_ = 0;
    char first_ = '\0';
    char final_ = '\0';
};

// ---- The occurrence rule ------------------------------------------------------

struct ById {
    uint32_t oid;
    uint32_t paramId;
    bool object(const ObjNode &obj) const { return uint32_t{obj.oid} == oid; }
    bool param(const ParamNode &param) const { return uint32_t{param.paramId} == paramId; }
};

struct ByName {
    NamePiece piece;
    const char *paramName;
    bool object(const ObjNode &obj) const { return piece.within(obj.name); }
    bool param(const ParamNode &param) const { return equal(param.name, paramName); }
};

// Occurrence 0 searches every candidate object in turn; occurrence n searches
// the n-th candidate alone, whether or not it holds the parameter. Inlined
// in both its callers: less flash than the call.
template <class Criteria>
__attribute__((always_inline)) inline ParamNode *chooseParam(ObjNode &root, uint32_t occurrence,
                                                             const Criteria &given) {
    // A copy of its own, which no call can reach, stays in registers.
    const Criteria criteria = given;
    uint32_t candidates = 0;
    for (ObjNode &obj : objectsOf(root)) {
        if (!criteria.object(obj)) continue;
        ++candidates;
        if (occurrence != 0 && candidates != occurrence) continue;
        for (ParamNode &param : paramsOf(obj))
            if (criteria.param(param)) return &param;
        if (occurrence != 0) return nullptr;
    }
    return nullptr;
}

// The parameter that reading and updating by name choose: one body for both,
// the piece measured there.
ParamNode *chooseByName(ObjNode &root, const char *objName, uint32_t occurrence, const char *paramName) {
    return chooseParam(root, occurrence, ByName{NamePiece(objName), paramName});
}

// ---- Values -------------------------------------------------------------------

int32_t readValue(const ParamNode *param, char *out) {
    if (param == nullptr) return -1;
    copyText(out, QELVO_VALUE_SIZE, param->value);
    return 0;
}

}  // namespace

void *findNamed(ListLink &head, size_t linkOffset, const char *name) {
    for (ListLink *at = head.next; at != &head; at = at->next) {
        char *record = reinterpret_cast<char *>(at) - linkOffset;
        if (equal(record, name)) return record;
    }
    return nullptr;
}

int32_t writeValue(const char *api, ParamNode *param, const char *value) {
    if (param == nullptr || value == nullptr) return -1;
    if (!fits(value, sizeof param->value)) {
        QELVO_REPORT(api, kCritical, QELVO_MSG_VALUE_LONG);
        return -1;
    }
    copyText(param->value, value);
    return 0;
}

ObjNode *findHolder(ObjNode &root, const char *paramName, const char *paramValue) {
    for (ObjNode &obj : objectsOf(root))
        for (ParamNode &param : paramsOf(obj))
            if (equal(param.name, paramName) && (paramValue == nullptr || equal(param.value, paramValue))) return &obj;
    return nullptr;
}

int32_t readById(ObjNode &root, uint32_t oid, uint32_t occurrence, uint32_t paramId, char *value) {
    return readValue(chooseParam(root, occurrence, ById{oid, paramId}), value);
}

int32_t readByName(ObjNode &root, const char *objName, uint32_t occurrence, const char *paramName, char *value) {
    return readValue(chooseByName(root, objName, occurrence, paramName), value);
}

int32_t writeById(const char *api, ObjNode &root, uint32_t oid, uint32_t occurrence, uint32_t paramId,
                  const char *value) {
    return writeValue(api, chooseParam(root, occurrence, ById{oid, paramId}), value);
}

int32_t writeByName(const char *api, ObjNode &root, const char *objName, uint32_t occurrence, const char *paramName,
                    const char *value) {
    return writeValue(api, chooseByName(root, objName, occurrence, paramName), value);
}

}  // namespace qelvo
