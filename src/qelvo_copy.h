// Deep copies of objects and lists, and moving an object between lists.
// Copies are made through the appends, so they pass the same checks.
#ifndef QELVO_COPY_H
#define QELVO_COPY_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Appends a deep copy of src to root's list (object lists): the copy, or
// null when the object itself was refused.
ObjNode *copyObject(ObjNode &root, ObjNode &src);
// The same for the family that listType selects.
void copyObject(void *root, uint32_t listType, void *src);
// Appends deep copies of what src's list holds when the call begins.
void copyObjects(void *root, uint32_t listType, void *src);
// Appends copies of the parameters of a parameter-only list to another.
void copyParams(ParamNode &root, ParamNode &src);
// Moves the first object named name from src to the tail of root's list;
// false, with nothing changed, when there is none or the copy fell short.
bool moveObject(ObjNode &root, ObjNode &src, const char *name);

}  // namespace qelvo

#endif
