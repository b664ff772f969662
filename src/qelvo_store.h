// Storing an object list as the local database file: "Object_<i>=<name>"
// lines, each followed by the "<param>_<i>=<value>" lines of that object.
// The file is replaced as a whole or not at all.
#ifndef QELVO_STORE_H
#define QELVO_STORE_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// 0, or -1 (reported under api) when the list holds a text the lines cannot
// carry, path is null, or the file could not be replaced.
int32_t storeFile(const char *api, ObjNode &root, const char *path);

}  // namespace qelvo

#endif
