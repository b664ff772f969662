#include "qelvo_merge.h"

#include <string.h>

#include "qelvo_copy.h"
#include "qelvo_edit.h"
#include "qelvo_index.h"
#include "qelvo_link.h"

namespace qelvo {
namespace {

// Names of 2 to 253 characters get a final '.'; longer ones are left whole
// rather than cut to make room for it. Answers the records of the list.
size_t normaliseNames(ObjNode &root) {
    size_t records = 0;
    for (ObjNode &obj : objectsOf(root)) {
        for (ListLink *at = obj.paramList.next; at != &obj.paramList; at = at->next) ++records;
        ++records;
        const size_t length = strlen(obj.name);
        if (length < 2 || length >= sizeof obj.name - 2 || obj.name[length - 1] == '.') continue;
        obj.name[length] = '.';
        obj.name[length + 1] = '\0';
    }
    return records;
}

// The destination object is found once: the edits never add or rename
// objects, so every edit by name would find this same first object of that
// name. When the last edit fails (no such object, a value too long) the
// object is copied whole, as the merge rule of editing each parameter by
// name has it. What is appended is filed in the index at once, where later
// source objects and parameters find it.
void mergeObject(NameIndex &index, ObjNode &dst, ObjNode &src) {
    ObjNode *same = index.first(src.name);
    int32_t lastResult = -1;
    if (same != nullptr) {
        if (listEmpty(src.paramList)) {
            same->sid = src.sid;
            same->oid = src.oid;
            same->flag = src.flag;
            return;
        }
        for (ParamNode &param : paramsOf(src))
            lastResult = editStatus(setOrAppendParam("qelvo_editNode", *same, param.name, param.value, param.paramId,
                                                     param.paramFlag, &index));
    }
    if (lastResult != 0)
        if (ObjNode *copy = copyObject(dst, src)) index.added(*copy);
}

}  // namespace

void mergeLists(ObjNode &dst, ObjNode &src) {
    // While either list is short the walks cost less than making the table.
    // A source object appends at most its parameters to its destination
    // object and then, for a value that fits nowhere, a copy of itself: two
    // records per source record.
    constexpr size_t kIndexFrom = 8;
    const size_t sources = normaliseNames(src), targets = normaliseNames(dst);
    NameIndex index(dst, sources >= kIndexFrom && targets >= kIndexFrom ? targets + 2 * sources : 0);
    for (ObjNode &obj : objectsOf(src)) mergeObject(index, dst, obj);
}

}  // namespace qelvo
