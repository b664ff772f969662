// The library's one way to the heap, over the heap seam. The exported
// wrappers (qelvo_calloc, qelvo_realloc, qelvo_free) call it too; their file
// and line arguments feed no bookkeeping (this build keeps none, and
// qelvo_memInfo has nothing to show), so no caller here passes any.
#ifndef QELVO_MEMORY_H
#define QELVO_MEMORY_H

#include <stddef.h>

#include "qelvo_sys.h"

namespace qelvo {

// Zero-filled, or null.
inline void *allocate(size_t count, size_t size) { return sys::heap.calloc(count, size); }

// Null when it cannot grow: the old block is then still the caller's.
inline void *resize(void *block, size_t size) { return sys::heap.realloc(block, size); }

// Any block of the C library's heap: the library's own, or a root the
// caller made. Null is allowed, as for free().
inline void release(void *block) { sys::heap.free(block); }

// One zero-filled record, or null.
template <class Record>
Record *newRecord() {
    return static_cast<Record *>(allocate(1, sizeof(Record)));
}

// Gives back a record whose append was refused.
template <class Record>
Record *discard(Record *record) {
    release(record);
    return nullptr;
}

}  // namespace qelvo

#endif
