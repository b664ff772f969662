// The shape every list must keep whatever is done to it: each next/prev pair
// consistent, the list closing on its head, and every text terminated in its
// field. For the tests (qt::wellFormed) and the fuzz targets alike.
#ifndef QELVO_LIST_SHAPE_H
#define QELVO_LIST_SHAPE_H

#include <stddef.h>

#include <string>
#include <vector>

#include "qelvo.hpp"

namespace qt {

// The records hanging from a head, in list order, as they are now.
template <class Record>
std::vector<Record *> records(ListLink &head) {
    std::vector<Record *> out;
    for (Record &r : qelvo::RecordView<Record>(&head)) out.push_back(&r);
    return out;
}

// What is wrong with the list, empty when nothing is; *records (when given)
// receives the number of records it holds, the root not counted.
std::string shapeFault(ObjNode *root, size_t *records = nullptr);
std::string shapeFault(ObjAttrNode *root, size_t *records = nullptr);
std::string shapeFault(AcsObjNode *root, size_t *records = nullptr);
std::string shapeFault(ParamNode *paramOnlyRoot, size_t *records = nullptr);

}  // namespace qt

#endif
