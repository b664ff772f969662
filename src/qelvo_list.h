// Internal units of the object-list code that the local database file reuses.
#ifndef QELVO_LIST_H
#define QELVO_LIST_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// The source file name the library passes to its own allocations.
inline constexpr const char kFile[] = "qelvo_list";

enum class EditResult {
    kUpdated,        // every parameter of that name took the value
    kAppended,       // none had that name (or the value was null): one appended
    kAppendRefused,  // the append was refused and reported by qelvo_addParamList
    kTooLong,        // a parameter of that name exists and the value does not fit
};

// The parameter step of the editing functions: sets every parameter of obj
// named `name` to `value`, or appends one. Messages go out under `api`.
EditResult setOrAppendParam(const char *api, ObjNode &obj, const char *name, const char *value,
                            uint16_t paramId, uint32_t paramFlag);

}  // namespace qelvo

#endif
