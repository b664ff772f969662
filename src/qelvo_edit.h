// The edit step: setting a parameter of an object by name, or appending it
// when there is none. Messages go out under `api`, the exported function the
// caller stands for.
#ifndef QELVO_EDIT_H
#define QELVO_EDIT_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

class NameIndex;

enum class EditResult {
    kUpdated,        // every parameter of that name took the value
    kAppended,       // none had that name (or the value was null): one appended
    kAppendRefused,  // the append refused the parameter (and reported why)
    kTooLong,        // a parameter of that name exists and the value does not fit
};

// Sets every parameter of obj named `name` to `value`, or appends one;
// finds them in index (and files the one appended there) when given one.
EditResult setOrAppendParam(const char *api, ObjNode &obj, const char *name, const char *value, uint16_t paramId,
                            uint32_t paramFlag, NameIndex *index = nullptr);

// The editing functions' result: -1 only for a value too long.
inline int32_t editStatus(EditResult result) { return result == EditResult::kTooLong ? -1 : 0; }

// The same on the first object of root's list named objName: -1 when there
// is none, else as editStatus.
int32_t editNamed(const char *api, ObjNode &root, const char *objName, const char *paramName, const char *value,
                  uint16_t paramId, uint32_t paramFlag);

}  // namespace qelvo

#endif
