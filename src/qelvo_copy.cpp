#include "qelvo_copy.h"

#include "qelvo_append.h"
#include "qelvo_delete.h"
#include "qelvo_family.h"
#include "qelvo_find.h"
#include "qelvo_link.h"

namespace qelvo {
namespace {

// The append of each record type, given a record of that type to copy.
ObjNode *appendCopyOf(ObjNode &root, const ObjNode &o) {
    return appendObject(root, o.name, o.sid, o.oid, o.objOper, o.flag);
}
ParamNode *appendCopyOf(ObjNode &obj, const ParamNode &p) {
    return appendParam(obj, p.name, p.paramId, p.value, p.paramFlag);
}
ObjAttrNode *appendCopyOf(ObjAttrNode &root, const ObjAttrNode &o) {
    return appendAttrObject(root, o.name, o.webName, o.objFlag);
}
ParamAttrNode *appendCopyOf(ObjAttrNode &obj, const ParamAttrNode &p) {
    return appendAttrParam(obj, p.name, p.profile, p.webName, p.validVal, p.value, p.minVal, p.maxVal, p.minLen,
                           p.maxLen, p.flag);
}
AcsObjNode *appendCopyOf(AcsObjNode &root, const AcsObjNode &o) {
    return appendAcsObject(root, o.name, o.objOper, o.objFlag);
}
AcsParamNode *appendCopyOf(AcsObjNode &obj, const AcsParamNode &p) {
    return appendAcsParam(obj, p.name, p.accessList, p.flag);
}

constexpr size_t kCacheLine = 64;

// Appends a deep copy of src to root's list. Returns the copy (null when the
// object itself was refused); *whole tells whether every parameter came along.
template <class Obj>
Obj *deepCopy(Obj &root, Obj &src, bool *whole = nullptr) {
    using Param = ParamOfT<Obj>;
    Obj *copy = appendCopyOf(root, src);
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
            all = (appendCopyOf(*copy, param) != nullptr) && all;
        }
    }
    if (whole != nullptr) *whole = all;
    return copy;
}

}  // namespace

ObjNode *copyObject(ObjNode &root, ObjNode &src) { return deepCopy(root, src); }

void copyObject(void *root, uint32_t listType, void *src) {
    withFamily(listType,
               [&]<class Obj>(FamilyTag<Obj>) { deepCopy(*static_cast<Obj *>(root), *static_cast<Obj *>(src)); });
}

void copyObjects(void *root, uint32_t listType, void *src) {
    withFamily(listType, [&]<class Obj>(FamilyTag<Obj>) {
        Obj &dst = *static_cast<Obj *>(root);
        forEachPresent<Obj>(static_cast<Obj *>(src)->link, [&](Obj &obj) { deepCopy(dst, obj); });
    });
}

void copyParams(ParamNode &root, ParamNode &src) {
    forEachPresent<ParamNode>(src.link, [&](ParamNode &param) { appendCopiedParam(root, param); });
}

// A move that cannot copy the object whole takes the partial copy back, so
// the object is never lost.
bool moveObject(ObjNode &root, ObjNode &src, const char *name) {
    ObjNode *obj = findObject(src, name);
    if (obj == nullptr) return false;
    bool whole = false;
    ObjNode *copy = deepCopy(root, *obj, &whole);
    if (!whole) {
        if (copy != nullptr) releaseObject(*copy);
        return false;
    }
    releaseObject(*obj);
    return true;
}

}  // namespace qelvo
