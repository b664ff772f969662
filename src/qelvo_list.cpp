// The list library: appends, lookups, editing, deletion, copies, merge and the
// debug dumps of the three list families.
#include "qelvo_list.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "qelvo_diag.h"
#include "qelvo_link.h"
#include "qelvo_sys.h"

namespace qelvo {
namespace {

// ---- Texts ----------------------------------------------------------------

bool fits(const char *text, size_t capacity) { return strlen(text) < capacity; }

bool equal(const char *a, const char *b) { return strcmp(a, b) == 0; }

// Stores the text's first capacity-1 characters and clears the rest of the
// field, so no remains of a longer former text survive.
void copyText(char *field, size_t capacity, const char *text) {
    // One pass of the C library's bounded copy, which pads with NULs itself.
    strncpy(field, text, capacity - 1);
    field[capacity - 1] = '\0';
}

template <size_t N>
void copyText(char (&field)[N], const char *text) {
    copyText(field, N, text);
}

// Attribute texts: cut to fit, and a null text leaves the field as it is.
template <size_t N>
void copyTextIfAny(char (&field)[N], const char *text) {
    if (text != nullptr) copyText(field, text);
}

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

// ---- Records --------------------------------------------------------------

template <class Record>
Record *newRecord() {
    return static_cast<Record *>(qelvo_calloc(1, sizeof(Record), kFile, __LINE__));
}

// Gives back a record whose append was refused.
template <class Record>
Record *discard(Record *record) {
    qelvo_free(record, kFile, __LINE__);
    return nullptr;
}

// Deletions release with the C library's release, as records are plain blocks.
void release(void *block) { sys::heap.free(block); }

template <class Obj>
Obj *linkObject(Obj &root, Obj *obj) {
    listInit(obj->paramList);
    listAddTail(&obj->link, &root.link);
    return obj;
}

// Object names of object and ACS lists are stored whole or refused.
template <class Obj>
bool takeObjectName(const char *api, Obj &obj, const char *name) {
    if (name == nullptr) return false;
    if (!fits(name, sizeof obj.name)) {
        QELVO_REPORT(api, kCritical, QELVO_MSG_OBJ_NAME_LONG, name);
        return false;
    }
    copyText(obj.name, name);
    return true;
}

// The three appends of ParamNode records differ only in their messages.
enum class ParamAppend { kObject, kParamOnly, kCopy };

ParamNode *appendParamNode(const char *api, ParamAppend kind, ListLink &head, const char *name,
                           uint16_t paramId, const char *value, uint32_t paramFlag) {
    ParamNode *param = newRecord<ParamNode>();
    if (param == nullptr) {
        if (kind == ParamAppend::kParamOnly)
            QELVO_REPORT(api, kCritical, QELVO_MSG_MALLOC);
        else
            QELVO_REPORT(api, kCritical, QELVO_MSG_MALLOC_TIGHT);
        return nullptr;
    }
    if (name == nullptr) return discard(param);
    const size_t nameLength = strlen(name);
    if (nameLength >= sizeof param->name) {
        if (kind == ParamAppend::kObject)
            QELVO_REPORT(api, kCritical, QELVO_MSG_PARAM_NAME_LONG, name, nameLength);
        else if (kind == ParamAppend::kParamOnly)
            QELVO_REPORT(api, kCritical, QELVO_MSG_ONLY_NAME_LONG, name);
        else
            QELVO_REPORT(api, kCritical, QELVO_MSG_COPY_NAME_LONG);
        return discard(param);
    }
    // The record is zero-filled, so the characters alone make each text:
    // every load, build and copy passes here once per parameter.
    memcpy(param->name, name, nameLength);
    param->paramId = paramId;
    if (value != nullptr) {
        const size_t valueLength = strlen(value);
        if (valueLength >= sizeof param->value) {
            if (kind == ParamAppend::kCopy)
                QELVO_REPORT(api, kCritical, QELVO_MSG_COPY_VALUE_LONG, name, value, valueLength);
            else
                QELVO_REPORT(api, kCritical, QELVO_MSG_PARAM_VALUE_LONG, name, value, valueLength);
            return discard(param);
        }
        memcpy(param->value, value, valueLength);
    }
    param->paramFlag = paramFlag;
    listAddTail(&param->link, &head);
    return param;
}

// ---- Families -------------------------------------------------------------

// The object-kind dump: one text block grown line by line, written at once.
class DumpBuffer {
public:
    explicit DumpBuffer(bool operComma) : operComma_(operComma) {
        static const char kBanner[] = "\n @@@ PRINT OBJLIST START @@@\n";
        text_ = static_cast<char *>(qelvo_calloc(1, 32, kFile, __LINE__));
        if (text_ == nullptr) return;
        memcpy(text_, kBanner, sizeof kBanner);
        length_ = sizeof kBanner - 1;
    }
    ~DumpBuffer() { qelvo_free(text_, kFile, __LINE__); }
    DumpBuffer(const DumpBuffer &) = delete;
    DumpBuffer &operator=(const DumpBuffer &) = delete;

    bool ok() const { return text_ != nullptr; }
    bool operComma() const { return operComma_; }
    const char *text() const { return text_; }

    // Grows the block to the current length plus the line's variable part
    // plus its room, then appends the line. After a failure it does nothing.
    void line(size_t variable, size_t room, const char *format, ...) __attribute__((format(printf, 4, 5))) {
        if (text_ == nullptr) return;
        const size_t size = length_ + variable + room;
        char *grown = static_cast<char *>(qelvo_realloc(text_, static_cast<uint32_t>(size), kFile, __LINE__));
        if (grown == nullptr) {
            qelvo_free(text_, kFile, __LINE__);
            text_ = nullptr;
            return;
        }
        text_ = grown;
        va_list args;
        va_start(args, format);
        length_ += static_cast<size_t>(vsnprintf(text_ + length_, size - length_, format, args));
        va_end(args);
    }

private:
    char *text_ = nullptr;
    size_t length_ = 0;
    bool operComma_;
};

// Length of a number's signed decimal form, as the dump sizes its lines.
size_t decimalLength(int32_t number) {
    size_t length = number < 0 ? 2 : 1;
    // Unsigned 32-bit, so that INT32_MIN has a magnitude without 64-bit division.
    const uint32_t magnitude = static_cast<uint32_t>(number);
    for (uint32_t rest = number < 0 ? 0u - magnitude : magnitude; rest >= 10; rest /= 10) ++length;
    return length;
}

// The attribute and ACS dumps: lines straight to standard error.
struct StderrLines {
    bool ok() const { return true; }
    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
    }
};

// What differs between the three list families, so that walking, copying,
// releasing and printing are written once for all of them.
template <class Obj>
struct Family;

template <>
struct Family<ObjNode> {
    using Out = DumpBuffer;
    static ObjNode *appendCopy(ObjNode &root, const ObjNode &o) {
        return qelvo_addObjList(&root, o.name, o.sid, o.oid, o.objOper, o.flag);
    }
    static ParamNode *appendCopy(ObjNode &obj, const ParamNode &p) {
        return qelvo_addParamList(&obj, p.name, p.paramId, p.value, p.paramFlag);
    }
    static void dumpObject(DumpBuffer &out, const ObjNode &o) {
        const int sid = static_cast<int16_t>(o.sid), oid = static_cast<int16_t>(o.oid);
        out.line(strlen(o.name), 16, " \t \"%s\": { \n", o.name);
        out.line(decimalLength(sid), 24, " \t\t \"Sid\" :\"%d\",\n", sid);
        out.line(decimalLength(oid), 26, " \t\t \"Oid\" : \"%d\",\n", oid);
        if (out.operComma())
            out.line(decimalLength(o.objOper), 30, " \t\t \"ObjOper\" : \"%d\",\n", o.objOper);
        else
            out.line(decimalLength(o.objOper), 30, " \t\t \"ObjOper\" : \"%d\"\n", o.objOper);
        out.line(decimalLength(static_cast<int32_t>(o.flag)), 26, " \t\t \"Flag\" : \"0x%x\",\n", o.flag);
    }
    static void dumpParam(DumpBuffer &out, const ParamNode &p) {
        const int paramId = static_cast<int16_t>(p.paramId);
        out.line(strlen(p.name), 22, " \t\t \"%s\": { \n", p.name);
        out.line(decimalLength(paramId), 38, " \t\t\t \"paramId\" : \"%d\",\n", paramId);
        out.line(strlen(p.value), 40, " \t\t\t \"paramValue\" : \"%s\",\n", p.value);
        out.line(decimalLength(static_cast<int32_t>(p.paramFlag)), 40, " \t\t\t \"paramFlag\" : \"0x%x\"\n",
                 p.paramFlag);
        out.line(0, 20, " \t\t },\n");
    }
    static void dumpObjectEnd(DumpBuffer &out) { out.line(0, 12, " \t },\n"); }
    static void dumpListEnd(DumpBuffer &out) { out.line(0, 4, " }\n"); }
};

template <>
struct Family<ObjAttrNode> {
    using Out = StderrLines;
    static ObjAttrNode *appendCopy(ObjAttrNode &root, const ObjAttrNode &o) {
        return qelvo_addObjAttrList(&root, o.name, o.webName, o.objFlag);
    }
    static ParamAttrNode *appendCopy(ObjAttrNode &obj, const ParamAttrNode &p) {
        return qelvo_addParamAttrList(&obj, p.name, p.profile, p.webName, p.validVal, p.value, p.minVal, p.maxVal,
                                      p.minLen, p.maxLen, p.flag);
    }
    static void dumpObject(StderrLines &out, const ObjAttrNode &o) {
        out.line("\t \"%s\": { \n", o.name);
        out.line("\t\t \"WebName\" :\"%s\",\n", o.webName);
        out.line("\t\t \"ObjFlag\" : \"0x%x\",\n", o.objFlag);
    }
    static void dumpParam(StderrLines &out, const ParamAttrNode &p) {
        out.line("\t\t \"%s\": { \n", p.name);
        out.line("\t\t\t \"paramProfile\" : \"%s\",\n", p.profile);
        out.line("\t\t\t \"paramWebName\" : \"%s\",\n", p.webName);
        out.line("\t\t\t \"paramValidVal\" : \"%s\",\n", p.validVal);
        out.line("\t\t\t \"paramValue\" : \"%s\",\n", p.value);
        out.line("\t\t\t \"paramMinVal\" : \"%d\",\n", p.minVal);
        out.line("\t\t\t \"paramMaxVal\" : \"%d\",\n", p.maxVal);
        out.line("\t\t\t \"paramMinLen\" : \"%d\",\n", p.minLen);
        out.line("\t\t\t \"paramMaxLen\" : \"%d\",\n", p.maxLen);
        out.line("\t\t\t \"paramFlag\" : \"0x%x\",\n", p.flag);
        out.line("\t\t },\n");
    }
    static void dumpObjectEnd(StderrLines &out) { out.line("\t },\n"); }
    static void dumpListEnd(StderrLines &out) { out.line("}\n"); }
};

template <>
struct Family<AcsObjNode> {
    using Out = StderrLines;
    static AcsObjNode *appendCopy(AcsObjNode &root, const AcsObjNode &o) {
        return qelvo_addAcsObjList(&root, o.name, o.objOper, o.objFlag);
    }
    static AcsParamNode *appendCopy(AcsObjNode &obj, const AcsParamNode &p) {
        return qelvo_addAcsParamList(&obj, p.name, p.accessList, p.flag);
    }
    static void dumpObject(StderrLines &out, const AcsObjNode &o) {
        out.line("\t \"%s\": { \n", o.name);
        out.line("\t\t \"ObjOper\" :\"%d\",\n", o.objOper);
        out.line("\t\t \"ObjFlag\" : \"0x%x\",\n", o.objFlag);
    }
    static void dumpParam(StderrLines &out, const AcsParamNode &p) {
        out.line("\t\t \"%s\": { \n", p.name);
        out.line("\t\t\t \"AccessList\" : \"%s\",\n", p.accessList);
        if (p.flag & QELVO_NOTIFY_ACTIVE)
            out.line("\t\t\t \"Notification\" : \"Active\",\n");
        else if (p.flag & QELVO_NOTIFY_PASSIVE)
            out.line("\t\t\t \"Notification\" : \"Passive\",\n");
        else
            out.line("\t\t\t \"Notification\" : \"Disabled\",\n");
        out.line("\t\t\t \"paramFlag\" : \"%d\",\n", static_cast<int32_t>(p.flag));
        out.line("\t\t },\n");
    }
    static void dumpObjectEnd(StderrLines &out) { out.line("\t },\n"); }
    static void dumpListEnd(StderrLines &out) { out.line("}\n"); }
};

// Calls visit with the family that listType selects, or not at all. This is
// the one place where the selector's bits are read.
template <class Visit>
void withFamily(uint32_t listType, Visit visit) {
    if (listType & QELVO_OBJ_KIND_MASK)
        visit(Family<ObjNode>{});
    else if (listType & QELVO_ATTR_KIND)
        visit(Family<ObjAttrNode>{});
    else if (listType & QELVO_ACS_KIND)
        visit(Family<AcsObjNode>{});
}

// ---- Generic walks over a family ------------------------------------------

template <class Obj>
Obj *findObject(Obj &root, const char *name) {
    for (Obj &obj : objectsOf(root))
        if (equal(obj.name, name)) return &obj;
    return nullptr;
}

// Parameters first, each taken from the head of the list, then the object.
template <class Obj>
void releaseObject(Obj &obj) {
    while (!listEmpty(obj.paramList)) {
        auto &param = recordOf<ParamOfT<Obj>>(obj.paramList.next);
        listUnlink(&param.link);
        release(&param);
    }
    listUnlink(&obj.link);
    release(&obj);
}

template <class Obj>
void releaseObjects(Obj &root) {
    while (!listEmpty(root.link)) releaseObject(recordOf<Obj>(root.link.next));
}

constexpr size_t kCacheLine = 64;

// Appends a deep copy of src to root's list. Returns the copy (null when the
// object itself was refused); *whole tells whether every parameter came along.
template <class Obj>
Obj *copyObject(Obj &root, Obj &src, bool *whole = nullptr) {
    using Param = ParamOfT<Obj>;
    Obj *copy = Family<Obj>::appendCopy(root, src);
    bool all = copy != nullptr;
    if (copy != nullptr) {
        // In a list larger than the caches the copy would wait on every
        // source record in turn (three times as long at 100 000 objects):
        // the next record is fetched, front to back, while this one is
        // copied. The appends go to another object, so the source links
        // stay as they are.
        for (ListLink *at = src.paramList.next; at != &src.paramList;) {
            Param &param = recordOf<Param>(at);
            at = at->next;
            const char *next = reinterpret_cast<const char *>(&recordOf<Param>(at));
            for (size_t line = 0; line < sizeof(Param); line += kCacheLine) __builtin_prefetch(next + line);
            all = (Family<Obj>::appendCopy(*copy, param) != nullptr) && all;
        }
    }
    if (whole != nullptr) *whole = all;
    return copy;
}

template <class Obj>
void dumpObjects(typename Family<Obj>::Out &out, Obj &root) {
    for (Obj &obj : objectsOf(root)) {
        Family<Obj>::dumpObject(out, obj);
        for (auto &param : paramsOf(obj)) Family<Obj>::dumpParam(out, param);
        Family<Obj>::dumpObjectEnd(out);
        if (!out.ok()) return;
    }
    Family<Obj>::dumpListEnd(out);
}

template <class Obj>
void dumpList(Obj &root, uint32_t listType) {
    if constexpr (std::is_same_v<Obj, ObjNode>) {
        {
            DumpBuffer out(!(listType & QELVO_OBJ_NO_COMMA));
            dumpObjects(out, root);
            if (out.ok()) fprintf(stderr, "%s\n", out.text());
        }
        puts("\n @@@@@@ PRINT OBJLIST END @@@@@@");
    } else {
        StderrLines out;
        dumpObjects(out, root);
    }
}

// ---- Choosing a parameter by the occurrence rule ----------------------------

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
// the n-th candidate alone, whether or not it holds the parameter.
template <class Criteria>
ParamNode *chooseParam(ObjNode &root, uint32_t occurrence, const Criteria &given) {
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

int32_t readValue(const ParamNode *param, char *out) {
    if (param == nullptr) return -1;
    copyText(out, QELVO_VALUE_SIZE, param->value);
    return 0;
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

int32_t editStatus(EditResult result) { return result == EditResult::kTooLong ? -1 : 0; }

// ---- Merge ------------------------------------------------------------------

// Names of 2 to 253 characters get a final '.'; longer ones are left whole
// rather than cut to make room for it.
void normaliseNames(ObjNode &root) {
    for (ObjNode &obj : objectsOf(root)) {
        const size_t length = strlen(obj.name);
        if (length < 2 || length >= sizeof obj.name - 2 || obj.name[length - 1] == '.') continue;
        obj.name[length] = '.';
        obj.name[length + 1] = '\0';
    }
}

void mergeObject(ObjNode &dst, ObjNode &src) {
    int32_t lastResult = 0;
    for (ParamNode &param : paramsOf(src))
        lastResult = qelvo_editNode(&dst, src.name, param.name, param.value, param.paramId, param.paramFlag);
    if (lastResult != 0) {
        copyObject(dst, src);
        return;
    }
    if (!listEmpty(src.paramList)) return;
    if (ObjNode *same = findObject(dst, src.name)) {
        same->sid = src.sid;
        same->oid = src.oid;
        same->flag = src.flag;
    } else {
        copyObject(dst, src);
    }
}

}  // namespace

EditResult setOrAppendParam(const char *api, ObjNode &obj, const char *name, const char *value, uint16_t paramId,
                            uint32_t paramFlag) {
    bool updated = false;
    if (value != nullptr) {
        const bool tooLong = !fits(value, QELVO_VALUE_SIZE);
        for (ParamNode &param : paramsOf(obj)) {
            if (!equal(param.name, name)) continue;
            if (tooLong) {
                QELVO_REPORT(api, kCritical, QELVO_MSG_VALUE_LONG);
                return EditResult::kTooLong;
            }
            copyText(param.value, value);
            updated = true;
        }
    }
    if (updated) return EditResult::kUpdated;
    return qelvo_addParamList(&obj, name, paramId, value, paramFlag) != nullptr ? EditResult::kAppended
                                                                                 : EditResult::kAppendRefused;
}

}  // namespace qelvo

using namespace qelvo;

// ============================================================================
// Exported functions
// ============================================================================

// ---- Memory -----------------------------------------------------------------

QELVO_EXPORT void *qelvo_calloc(uint32_t count, uint32_t size, const char *, int32_t) {
    return sys::heap.calloc(count, size);
}

QELVO_EXPORT void *qelvo_malloc(uint32_t size) { return sys::heap.calloc(1, size); }

QELVO_EXPORT void *qelvo_realloc(void *block, uint32_t size, const char *, int32_t) {
    return sys::heap.realloc(block, size);
}

QELVO_EXPORT int32_t qelvo_free(void *block, const char *, int32_t) {
    if (block != nullptr) sys::heap.free(block);
    return 0;
}

// ---- Object lists -----------------------------------------------------------

QELVO_EXPORT ObjNode *qelvo_addObjList(ObjNode *root, const char *name, uint16_t sid, uint16_t oid,
                                       int32_t objOper, uint32_t flag) {
    if (root == nullptr) return nullptr;
    ObjNode *obj = newRecord<ObjNode>();
    if (obj == nullptr) {
        QELVO_REPORT(__func__, kCritical, QELVO_MSG_MALLOC);
        return nullptr;
    }
    if (!takeObjectName(__func__, *obj, name)) return discard(obj);
    obj->sid = sid;
    obj->oid = oid;
    obj->objOper = objOper;
    obj->flag = flag;
    return linkObject(*root, obj);
}

QELVO_EXPORT ParamNode *qelvo_addParamList(ObjNode *obj, const char *name, uint16_t paramId, const char *value,
                                           uint32_t paramFlag) {
    if (obj == nullptr) return nullptr;
    return appendParamNode(__func__, ParamAppend::kObject, obj->paramList, name, paramId, value, paramFlag);
}

QELVO_EXPORT ParamNode *qelvo_paramListOnly(ParamNode *root, const char *name, uint16_t paramId, const char *value,
                                            uint32_t paramFlag) {
    if (root == nullptr) return nullptr;
    return appendParamNode(__func__, ParamAppend::kParamOnly, root->link, name, paramId, value, paramFlag);
}

QELVO_EXPORT int32_t qelvo_isEmptyObj(ObjNode *root) {
    if (root == nullptr) return 0;
    return listEmpty(root->link) ? 0 : -1;
}

// ---- Attribute lists --------------------------------------------------------

QELVO_EXPORT ObjAttrNode *qelvo_addObjAttrList(ObjAttrNode *root, const char *name, const char *webName,
                                               uint32_t objFlag) {
    if (root == nullptr) return nullptr;
    ObjAttrNode *obj = newRecord<ObjAttrNode>();
    if (obj == nullptr) {
        QELVO_REPORT(__func__, kCritical, QELVO_MSG_MALLOC);
        return nullptr;
    }
    copyTextIfAny(obj->name, name);
    copyTextIfAny(obj->webName, webName);
    obj->objFlag = objFlag;
    return linkObject(*root, obj);
}

QELVO_EXPORT ParamAttrNode *qelvo_addParamAttrList(ObjAttrNode *obj, const char *name, const char *profile,
                                                   const char *webName, const char *validVal, const char *value,
                                                   int32_t minVal, int32_t maxVal, int32_t minLen, int32_t maxLen,
                                                   uint32_t flag) {
    if (obj == nullptr) return nullptr;
    ParamAttrNode *param = newRecord<ParamAttrNode>();
    if (param == nullptr) {
        QELVO_REPORT(__func__, kCritical, QELVO_MSG_MALLOC_TIGHT);
        return nullptr;
    }
    copyTextIfAny(param->name, name);
    copyTextIfAny(param->profile, profile);
    copyTextIfAny(param->webName, webName);
    copyTextIfAny(param->validVal, validVal);
    copyTextIfAny(param->value, value);
    param->minVal = minVal;
    param->maxVal = maxVal;
    param->minLen = minLen;
    param->maxLen = maxLen;
    param->flag = flag;
    listAddTail(&param->link, &obj->paramList);
    return param;
}

// ---- ACS lists --------------------------------------------------------------

QELVO_EXPORT AcsObjNode *qelvo_addAcsObjList(AcsObjNode *root, const char *name, int32_t objOper,
                                             uint32_t objFlag) {
    if (root == nullptr) return nullptr;
    AcsObjNode *obj = newRecord<AcsObjNode>();
    if (obj == nullptr) {
        QELVO_REPORT(__func__, kCritical, QELVO_MSG_MALLOC);
        return nullptr;
    }
    if (!takeObjectName(__func__, *obj, name)) return discard(obj);
    obj->objOper = objOper;
    obj->objFlag = objFlag;
    return linkObject(*root, obj);
}

QELVO_EXPORT AcsParamNode *qelvo_addAcsParamList(AcsObjNode *obj, const char *name, const char *accessList,
                                                 uint32_t flag) {
    if (obj == nullptr) return nullptr;
    AcsParamNode *param = newRecord<AcsParamNode>();
    if (param == nullptr) {
        QELVO_REPORT(__func__, kCritical, QELVO_MSG_MALLOC_TIGHT);
        return nullptr;
    }
    if (name == nullptr) return discard(param);
    if (!fits(name, sizeof param->name)) {
        QELVO_REPORT(__func__, kCritical, QELVO_MSG_PARAM_NAME_LONG, name, strlen(name));
        return discard(param);
    }
    copyText(param->name, name);
    if (accessList != nullptr) {
        if (!fits(accessList, sizeof param->accessList)) {
            QELVO_REPORT(__func__, kCritical, QELVO_MSG_PARAM_VALUE_LONG, name, accessList, strlen(accessList));
            return discard(param);
        }
        copyText(param->accessList, accessList);
    }
    param->flag = flag;
    listAddTail(&param->link, &obj->paramList);
    return param;
}

// ---- Lookup and update ------------------------------------------------------

QELVO_EXPORT ObjNode *qelvo_getObjPtr(ObjNode *root, const char *paramName, const char *paramValue) {
    if (paramName == nullptr || root == nullptr) {
        QELVO_REPORT(__func__, kError, QELVO_MSG_NO_PARAM_NAME);
        return nullptr;
    }
    for (ObjNode &obj : objectsOf(*root))
        for (ParamNode &param : paramsOf(obj))
            if (equal(param.name, paramName) && (paramValue == nullptr || equal(param.value, paramValue)))
                return &obj;
    return nullptr;
}

QELVO_EXPORT int32_t qelvo_getValue(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId,
                                    char *value) {
    if (root == nullptr || value == nullptr) return -1;
    return readValue(chooseParam(*root, occurrence, ById{oid, paramId}), value);
}

QELVO_EXPORT int32_t qelvo_getValueNameBased(ObjNode *root, const char *objName, uint32_t occurrence,
                                             const char *paramName, char *value) {
    if (root == nullptr || objName == nullptr || paramName == nullptr || value == nullptr) return -1;
    return readValue(chooseParam(*root, occurrence, ByName{NamePiece(objName), paramName}), value);
}

QELVO_EXPORT int32_t qelvo_setValue(ObjNode *root, uint32_t oid, uint32_t occurrence, uint32_t paramId,
                                    const char *value) {
    if (root == nullptr) return -1;
    return writeValue(__func__, chooseParam(*root, occurrence, ById{oid, paramId}), value);
}

QELVO_EXPORT int32_t qelvo_setValueNameBased(ObjNode *root, const char *objName, uint32_t occurrence,
                                             const char *paramName, const char *value) {
    if (root == nullptr || objName == nullptr || paramName == nullptr) return -1;
    return writeValue(__func__, chooseParam(*root, occurrence, ByName{NamePiece(objName), paramName}), value);
}

// ---- Editing by name --------------------------------------------------------

QELVO_EXPORT int32_t qelvo_editNode(ObjNode *root, const char *objName, const char *paramName, const char *value,
                                    uint16_t paramId, uint32_t paramFlag) {
    if (root == nullptr || objName == nullptr || paramName == nullptr) return -1;
    ObjNode *obj = findObject(*root, objName);
    if (obj == nullptr) return -1;
    return editStatus(setOrAppendParam(__func__, *obj, paramName, value, paramId, paramFlag));
}

QELVO_EXPORT int32_t qelvo_editSelfNode(ObjNode *obj, const char *objName, const char *paramName,
                                        const char *value, uint16_t paramId, uint32_t paramFlag) {
    if (obj == nullptr || objName == nullptr || paramName == nullptr) return -1;
    if (!equal(obj->name, objName)) return -1;
    return editStatus(setOrAppendParam(__func__, *obj, paramName, value, paramId, paramFlag));
}

// ---- Deletion ---------------------------------------------------------------

QELVO_EXPORT int32_t qelvo_delCurObj(void *root, const char *name, uint32_t listType) {
    if (root == nullptr || name == nullptr) return 0;
    withFamily(listType, [&]<class Obj>(Family<Obj>) {
        if (Obj *obj = findObject(*static_cast<Obj *>(root), name)) releaseObject(*obj);
    });
    return 0;
}

QELVO_EXPORT void qelvo_delObj(void *root, uint32_t listType, uint32_t mode) {
    if (root == nullptr) return;
    withFamily(listType, [&]<class Obj>(Family<Obj>) { releaseObjects(*static_cast<Obj *>(root)); });
    if (mode == 3) release(root);
}

// Whatever listType says, a parameter-only list holds ParamNode records, and
// they go with their root rather than being left unreachable.
QELVO_EXPORT void qelvo_delParam(ParamNode *root, uint32_t) {
    if (root == nullptr) return;
    while (!listEmpty(root->link)) {
        ParamNode &param = recordOf<ParamNode>(root->link.next);
        listUnlink(&param.link);
        release(&param);
    }
    release(root);
}

QELVO_EXPORT int32_t qelvo_delObjPtr(ObjNode *root, ObjNode *obj) {
    if (root == nullptr) return -1;
    for (ObjNode &candidate : objectsOf(*root)) {
        if (&candidate != obj) continue;
        releaseObject(candidate);
        return 0;
    }
    return -1;
}

// ---- Copy, move, merge ------------------------------------------------------

QELVO_EXPORT void qelvo_copyObjList(void *dstRoot, uint32_t listType, void *srcObj) {
    if (dstRoot == nullptr || srcObj == nullptr) return;
    withFamily(listType, [&]<class Obj>(Family<Obj>) {
        copyObject(*static_cast<Obj *>(dstRoot), *static_cast<Obj *>(srcObj));
    });
}

QELVO_EXPORT void qelvo_copyCompleteObjList(void *dstRoot, uint32_t listType, void *srcRoot) {
    if (dstRoot == nullptr || srcRoot == nullptr) return;
    withFamily(listType, [&]<class Obj>(Family<Obj>) {
        Obj &dst = *static_cast<Obj *>(dstRoot);
        forEachPresent<Obj>(static_cast<Obj *>(srcRoot)->link, [&](Obj &src) { copyObject(dst, src); });
    });
}

QELVO_EXPORT void qelvo_copyParamList(ParamNode *dstRoot, ParamNode *srcRoot) {
    if (dstRoot == nullptr || srcRoot == nullptr) return;
    forEachPresent<ParamNode>(srcRoot->link, [&](ParamNode &src) {
        appendParamNode("qelvo_addParam", ParamAppend::kCopy, dstRoot->link, src.name, src.paramId, src.value,
                        src.paramFlag);
    });
}

// A move that cannot copy the object whole takes the partial copy back, so
// the object is never lost.
QELVO_EXPORT int32_t qelvo_moveObjList(ObjNode *dstRoot, ObjNode *srcRoot, const char *name, uint32_t listType) {
    if (dstRoot == nullptr || srcRoot == nullptr || name == nullptr) return -1;
    if (!(listType & QELVO_OBJ_KIND_MASK)) return -1;
    ObjNode *obj = findObject(*srcRoot, name);
    if (obj == nullptr) return -1;
    bool whole = false;
    ObjNode *copy = copyObject(*dstRoot, *obj, &whole);
    if (!whole) {
        if (copy != nullptr) releaseObject(*copy);
        return -1;
    }
    releaseObject(*obj);
    return 0;
}

QELVO_EXPORT int32_t qelvo_mergeObjList(ObjNode *dstRoot, ObjNode *srcRoot) {
    if (dstRoot == nullptr || srcRoot == nullptr) return 0;
    normaliseNames(*srcRoot);
    normaliseNames(*dstRoot);
    for (ObjNode &src : objectsOf(*srcRoot)) mergeObject(*dstRoot, src);
    return 0;
}

// ---- Debug dumps ------------------------------------------------------------

QELVO_EXPORT void qelvo_printObj(void *root, uint32_t listType) {
    if (root == nullptr) return;
    withFamily(listType, [&]<class Obj>(Family<Obj>) { dumpList(*static_cast<Obj *>(root), listType); });
}

QELVO_EXPORT void qelvo_printParamList(ParamNode *root) {
    if (root == nullptr) return;
    fputs("{\n", stderr);
    for (ParamNode &param : entriesOf(*root)) {
        fprintf(stderr, "\t\t \"%s\": { \n", param.name);
        fprintf(stderr, "\t\t\t \"paramId\" : \"%d\",\n", static_cast<int16_t>(param.paramId));
        fprintf(stderr, "\t\t\t \"paramValue\" : \"%s\",\n", param.value);
        fprintf(stderr, "\t\t\t \"paramFlag\" : \"%d\"\n", static_cast<int32_t>(param.paramFlag));
        fputs("\t\t }\n", stderr);
    }
    fputs("}\n", stderr);
}
