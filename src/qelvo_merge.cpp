#include "qelvo_merge.h"

#include <string.h>

#include "qelvo_copy.h"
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

// Each parameter goes through the editing of qelvo_editNode; when the last
// edit fails (no such object, a value too long) the object is copied whole.
void mergeObject(ObjNode &dst, ObjNode &src) {
    int32_t lastResult = 0;
    for (ParamNode &param : paramsOf(src))
        lastResult = editNamed("qelvo_editNode", dst, src.name, param.name, param.value, param.paramId,
                               param.paramFlag);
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

void mergeLists(ObjNode &dst, ObjNode &src) {
    normaliseNames(src);
    normaliseNames(dst);
    for (ObjNode &obj : objectsOf(src)) mergeObject(dst, obj);
}

}  // namespace qelvo
