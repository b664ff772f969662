// Merging one object list into another by object name.
#ifndef QELVO_MERGE_H
#define QELVO_MERGE_H

#include "qelvo.h"

namespace qelvo {

// Brings the names of both lists to end in '.', then sets src's parameters
// in dst's objects of the same name, copying objects that dst lacks. src
// keeps its objects.
void mergeLists(ObjNode &dst, ObjNode &src);

}  // namespace qelvo

#endif
