// Deleting objects and lists of every family. Records go back to the C
// library's heap.
#ifndef QELVO_DELETE_H
#define QELVO_DELETE_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Unlinks obj from its list and releases it with its parameters (any family).
template <class Obj>
void releaseObject(Obj &obj);

// Deletes the first object named name of root's list, of the family that
// listType selects.
void deleteNamed(void *root, const char *name, uint32_t listType);
// Deletes every object of root's list; withRoot also releases root itself.
void deleteObjects(void *root, uint32_t listType, bool withRoot);
// Releases a parameter-only list with its root.
void deleteParamList(ParamNode &root);
// Deletes obj when it is one of root's objects; false when it is not.
bool deleteMember(ObjNode &root, const ObjNode *obj);

}  // namespace qelvo

#endif
