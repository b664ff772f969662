#include "qelvo_delete.h"

#include "qelvo_family.h"
#include "qelvo_find.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"

namespace qelvo {
namespace {

// Releases every record of the list and leaves the head empty. The records
// go all together, so none needs unlinking on its own.
template <class Record>
void releaseRecords(ListLink &head) {
    for (ListLink *at = head.next; at != &head;) {
        Record &record = recordOf<Record>(at);
        at = at->next;
        release(&record);
    }
    listInit(head);
}

template <class Obj>
void releaseObjects(Obj &root) {
    while (!listEmpty(root.link)) releaseObject(recordOf<Obj>(root.link.next));
}

}  // namespace

// Parameters first, then the object.
template <class Obj>
void releaseObject(Obj &obj) {
    releaseRecords<ParamOfT<Obj>>(obj.paramList);
    listUnlink(&obj.link);
    release(&obj);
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
    releaseRecords<ParamNode>(root.link);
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
