// The debug dumps: JSON-like text of a list on standard error.
#ifndef QELVO_DUMP_H
#define QELVO_DUMP_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Dumps root's list as the family that listType selects; the object kind
// adds its closing banner on standard output.
void dumpList(void *root, uint32_t listType);
void dumpParamList(ParamNode &root);

}  // namespace qelvo

#endif
