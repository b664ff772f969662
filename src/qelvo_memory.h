// How the library allocates its own blocks: through the exported wrappers.
#ifndef QELVO_MEMORY_H
#define QELVO_MEMORY_H

#include "qelvo.h"

namespace qelvo {

// The file name the library passes to its allocation wrappers wherever the
// call stands: the diagnostics' bookkeeping name, not a path.
inline constexpr const char kFile[] = "qelvo_list";

// One zero-filled record, or null.
template <class Record>
Record *newRecord() {
    return static_cast<Record *>(qelvo_calloc(1, sizeof(Record), kFile, __LINE__));
}

// Gives back a record whose append was refused.
template <class Record>
Record *discard(Record *record) {
    qelvo_free(record, kFile, __LINE__);
    return nullptr;
}

}  // namespace qelvo

#endif
