// Printing a list for debugging: JSON-like text on standard error.
#ifndef QELVO_PRINT_H
#define QELVO_PRINT_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Prints root's list as the family that listType selects; the object kind
// adds its closing banner on standard output.
void printList(void *root, uint32_t listType);
void printParamList(ParamNode &root);

}  // namespace qelvo

#endif
