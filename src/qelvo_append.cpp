#include "qelvo_append.h"

#include <stddef.h>
#include <string.h>

#include "qelvo_diag.h"
#include "qelvo_family.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"
#include "qelvo_text.h"

namespace qelvo {
namespace {

// Attribute texts: cut to fit, and a null text leaves the field as it is.
// Out of line: the attribute appends copy seven of them.
__attribute__((noinline)) void copyTextIfAny(char *field, size_t capacity, const char *text) {
    if (text != nullptr) copyText(field, capacity, text);
}

template <size_t N>
void copyTextIfAny(char (&field)[N], const char *text) {
    copyTextIfAny(field, N, text);
}

// paramList is a list head and must be a valid empty list before a parameter append adds to its
// tail. link is only a member entry, which listAddTail ties to its neighbours, so it needs no
// set-up.
template <class Obj>
Obj *linkObject(Obj &root, Obj *obj) {
    listInit(obj->paramList);
    listAddTail(&obj->link, &root.link);
    return obj;
}

// Object names of object and ACS lists are stored whole or refused.
bool takeObjectName(const char *api, char (&field)[QELVO_NAME_SIZE], const char *name) {
    // A null name is refused without a report. field is a reference to the array, so sizeof gives
    // its full size and not that of a pointer.
    if (name == nullptr) return false;
    if (!fits(name, sizeof field)) {
        QELVO_REPORT(api, kCritical, QELVO_MSG_OBJ_NAME_LONG, name);
        return false;
    }
    copyText(field, name);
    return true;
}

// A new zero-filled object record of size bytes with its name, reported
// under api when memory ran out. Attribute lists cut the name (cut); the
// others take it whole or not at all. One step for the three families, whose
// records begin with the name.
void *newObjectRecord(const char *api, size_t size, const char *name, bool cut) {
    auto *obj = static_cast<char(*)[QELVO_NAME_SIZE]>(allocate(1, size));
    if (obj == nullptr) {
        QELVO_REPORT(api, kCritical, QELVO_MSG_MALLOC);
        return nullptr;
    }
    if (cut) copyTextIfAny(*obj, name);
    else if (!takeObjectName(api, *obj, name)) return discard(obj);
    return obj;
}

template <class Obj>
Obj *newObject(const char *api, const char *name) {
    static_assert(offsetof(Obj, name) == 0);
    return static_cast<Obj *>(newObjectRecord(api, sizeof(Obj), name, kSameType<Obj, ObjAttrNode>));
}

// The three appends of ParamNode records and the ACS lists' append of
// parameters differ only in their messages and the function these name.
enum class ParamAppend { kObject, kParamOnly, kCopy, kAcs };

constexpr const char *kParamAppendApi[] = {"qelvo_addParamList", "qelvo_paramListOnly", "qelvo_addParam",
                                           "qelvo_addAcsParamList"};

// Both records begin with a name and a text (a value, an access list) of
// the same room.
static_assert(offsetof(ParamNode, value) == QELVO_NAME_SIZE && offsetof(AcsParamNode, accessList) == QELVO_NAME_SIZE);
static_assert(sizeof ParamNode::value == sizeof AcsParamNode::accessList);

// A new zero-filled parameter record of size bytes with its name and its
// text (a null text leaves it empty); null, reported under kind's function,
// when memory ran out or either does not fit.
void *newParamRecord(ParamAppend kind, size_t size, const char *name, const char *text) {
    const char *const api = kParamAppendApi[static_cast<int>(kind)];
    auto *record = static_cast<char *>(allocate(1, size));
    if (record == nullptr) {
        if (kind == ParamAppend::kParamOnly) QELVO_REPORT(api, kCritical, QELVO_MSG_MALLOC);
        else QELVO_REPORT(api, kCritical, QELVO_MSG_MALLOC_TIGHT);
        return nullptr;
    }
    if (name == nullptr) return discard(record);
    const size_t nameLength = strlen(name);
    if (nameLength >= QELVO_NAME_SIZE) {
        if (kind == ParamAppend::kParamOnly) QELVO_REPORT(api, kCritical, QELVO_MSG_ONLY_NAME_LONG, name);
        else if (kind == ParamAppend::kCopy) QELVO_REPORT(api, kCritical, QELVO_MSG_COPY_NAME_LONG);
        else QELVO_REPORT(api, kCritical, QELVO_MSG_PARAM_NAME_LONG, name, nameLength);
        return discard(record);
    }
    // The record is zero-filled, so the characters alone make each text:
    // every load, build and copy passes here once per parameter.
    memcpy(record, name, nameLength);
    if (text != nullptr) {
        const size_t textLength = strlen(text);
        if (textLength >= QELVO_VALUE_SIZE) {
            if (kind == ParamAppend::kCopy)
                QELVO_REPORT(api, kCritical, QELVO_MSG_COPY_VALUE_LONG, name, text, textLength);
            else QELVO_REPORT(api, kCritical, QELVO_MSG_PARAM_VALUE_LONG, name, text, textLength);
            return discard(record);
        }
        memcpy(record + QELVO_NAME_SIZE, text, textLength);
    }
    return record;
}

ParamNode *appendParamNode(ParamAppend kind, ListLink &head, const char *name, uint16_t paramId, const char *value,
                           uint32_t paramFlag) {
    auto *param = static_cast<ParamNode *>(newParamRecord(kind, sizeof(ParamNode), name, value));
    if (param == nullptr) return nullptr;
    param->paramId = paramId;
    param->paramFlag = paramFlag;
    listAddTail(&param->link, &head);
    return param;
}

}  // namespace

// ---- Object lists -----------------------------------------------------------

ObjNode *appendObject(ObjNode &root, const char *name, uint16_t sid, uint16_t oid, int32_t objOper, uint32_t flag) {
    ObjNode *obj = newObject<ObjNode>("qelvo_addObjList", name);
    // newObject has already reported the failure where a report is due and released the record, so
    // null is simply passed on.
    if (obj == nullptr) return nullptr;
    obj->sid = sid;
    obj->oid = oid;
    obj->objOper = objOper;
    obj->flag = flag;
    return linkObject(root, obj);
}

ParamNode *appendParam(ObjNode &obj, const char *name, uint16_t paramId, const char *value, uint32_t paramFlag) {
    return appendParamNode(ParamAppend::kObject, obj.paramList, name, paramId, value, paramFlag);
}

ParamNode *appendListParam(ParamNode &root, const char *name, uint16_t paramId, const char *value, uint32_t paramFlag) {
    return appendParamNode(ParamAppend::kParamOnly, root.link, name, paramId, value, paramFlag);
}

// The new record shares nothing with src: the texts are copied into its own arrays, and src keeps
// its place in its own list.
ParamNode *appendCopiedParam(ParamNode &root, const ParamNode &src) {
    return appendParamNode(ParamAppend::kCopy, root.link, src.name, src.paramId, src.value, src.paramFlag);
}

// ---- Attribute lists --------------------------------------------------------

ObjAttrNode *appendAttrObject(ObjAttrNode &root, const char *name, const char *webName, uint32_t objFlag) {
    ObjAttrNode *obj = newObject<ObjAttrNode>("qelvo_addObjAttrList", name);
    if (obj == nullptr) return nullptr;
    copyTextIfAny(obj->webName, webName);
    obj->objFlag = objFlag;
    return linkObject(root, obj);
}

// Running out of memory is the only failure here. The limits are stored as given, and value is not
// compared with them.
ParamAttrNode *appendAttrParam(ObjAttrNode &obj, const char *name, const char *profile, const char *webName,
                               const char *validVal, const char *value, int32_t minVal, int32_t maxVal, int32_t minLen,
                               int32_t maxLen, uint32_t flag) {
    ParamAttrNode *param = newRecord<ParamAttrNode>();
    if (param == nullptr) {
        QELVO_REPORT("qelvo_addParamAttrList", kCritical, QELVO_MSG_MALLOC_TIGHT);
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
    listAddTail(&param->link, &obj.paramList);
    return param;
}

// ---- ACS lists --------------------------------------------------------------

AcsObjNode *appendAcsObject(AcsObjNode &root, const char *name, int32_t objOper, uint32_t objFlag) {
    AcsObjNode *obj = newObject<AcsObjNode>("qelvo_addAcsObjList", name);
    if (obj == nullptr) return nullptr;
    obj->objOper = objOper;
    obj->objFlag = objFlag;
    return linkObject(root, obj);
}

AcsParamNode *appendAcsParam(AcsObjNode &obj, const char *name, const char *accessList, uint32_t flag) {
    auto *param =
        static_cast<AcsParamNode *>(newParamRecord(ParamAppend::kAcs, sizeof(AcsParamNode), name, accessList));
    if (param == nullptr) return nullptr;
    param->flag = flag;
    listAddTail(&param->link, &obj.paramList);
    return param;
}

}  // namespace qelvo
