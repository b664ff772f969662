// Loading the local database file (the lines that storeFile writes) into an
// object list.
#ifndef QELVO_LOAD_H
#define QELVO_LOAD_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Appends what the file at path describes to root's list: 0 when the whole
// file was read, -1 (reported under api) otherwise; what was read stays.
// The file is looked for before root is checked.
int32_t loadFile(const char *api, ObjNode *root, const char *path);

}  // namespace qelvo

#endif
