#include "qelvo_delete.h"

#include <stddef.h>

#include "qelvo_family.h"
#include "qelvo_find.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"

namespace qelvo {
namespace {

// Releases every record of the list, whose links lie linkOffset bytes into
// them, and leaves the head empty. The records go all together, so none
// needs unlinking on its own. One body for every family.
void releaseRecords(ListLink &head, size_t linkOffset) {
    for (ListLink *at = head.next; at != &head;) {
        char *record = reinterpret_cast<char *>(at) - linkOffset;
        at = at->next;
        release(record);
    }
    listInit(head);
}

// An object of any family: its parameters, then the object.
void releaseObjectRecords(void *obj, ListLink &params, size_t paramLinkOffset, ListLink &link) {
    releaseRecords(params, paramLinkOffset);
    listUnlink(&link);
    release(obj);
}

template <class Obj>
void releaseObjects(Obj &root) {
    while (!listEmpty(root.link)) releaseObject(recordOf<Obj>(root.link.next));
}

}  // namespace

template <class Obj>
void releaseObject(Obj &obj) {
    releaseObjectRecords(&obj, obj.paramList, offsetof(ParamOfT<Obj>, link), obj.link);
}

template void releaseObject(ObjNode &);
template void releaseObject(ObjAttrNode &);
template void releaseObject(AcsObjNode &);

void deleteNamed(void *root, const char *name, uint32_t listType) {
    withFamily(listType, [&]<class Obj>(FamilyTag<Obj>) {
        if (Obj *obj = findObject(*static_cast<Obj *>(root), name)) releaseObject(*obj);
    });
}

void deleteObjects(void *root, uint32_t listType, bool withRoot) {
    withFamily(listType, [&]<class Obj>(FamilyTag<Obj>) { releaseObjects(*static_cast<Obj *>(root)); });
    if (withRoot) release(root);
}

void deleteParamList(ParamNode &root) {
    releaseRecords(root.link, offsetof(ParamNode, link));
    release(&root);
}

bool deleteMember(ObjNode &root, const ObjNode *obj) {
    for (ObjNode &candidate : objectsOf(root)) {
        if (&candidate != obj) continue;
        releaseObject(candidate);
        return true;
    }
    return false;
}

}  // namespace qelvo
