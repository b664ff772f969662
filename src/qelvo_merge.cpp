#include "qelvo_merge.h"

#include <string.h>

#include "qelvo_copy.h"
#include "qelvo_edit.h"
#include "qelvo_find.h"
#include "qelvo_link.h"

namespace qelvo {
namespace {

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

// The destination object is found once: the edits never add or rename
// objects, so every edit by name would find this same first object of that
// name. When the last edit fails (no such object, a value too long) the
// object is copied whole, as the merge rule of editing each parameter by
// name has it.
void mergeObject(ObjNode &dst, ObjNode &src) {
    ObjNode *same = findObject(dst, src.name);
    int32_t lastResult = -1;
    if (same != nullptr) {
        if (listEmpty(src.paramList)) {
            same->sid = src.sid;
            same->oid = src.oid;
            same->flag = src.flag;
            return;
        }
        for (ParamNode &param : paramsOf(src))
            lastResult = editStatus(
                setOrAppendParam("qelvo_editNode", *same, param.name, param.value, param.paramId, param.paramFlag));
    }
    if (lastResult != 0) copyObject(dst, src);
}

}  // namespace

void mergeLists(ObjNode &dst, ObjNode &src) {
    normaliseNames(src);
    normaliseNames(dst);
    for (ObjNode &obj : objectsOf(src)) mergeObject(dst, obj);
}

}  // namespace qelvo
