// Finding in object lists: objects by name, parameters by the occurrence
// rule, reading and updating their values, and the edit step that sets a
// parameter or appends it. Messages go out under `api`, the exported
// function the caller stands for.
#ifndef QELVO_FIND_H
#define QELVO_FIND_H

#include <stdint.h>

#include "qelvo.h"
#include "qelvo_link.h"
#include "qelvo_text.h"

namespace qelvo {

// The first object of root's list (any family) whose name equals name.
template <class Obj>
Obj *findObject(Obj &root, const char *name) {
    for (Obj &obj : objectsOf(root))
        if (equal(obj.name, name)) return &obj;
    return nullptr;
}

// The first object holding a parameter named paramName (with that value
// unless paramValue is null).
ObjNode *findHolder(ObjNode &root, const char *paramName, const char *paramValue);

// Stores value in param when it fits (else reported under api): 0, or -1
// for a null param or value, or a value too long.
int32_t writeValue(const char *api, ParamNode *param, const char *value);

// Reading copies the chosen parameter's whole value field to value;
// updating stores a value that fits. 0, or -1 when no parameter is chosen
// (or the value is null or too long).
int32_t readById(ObjNode &root, uint32_t oid, uint32_t occurrence, uint32_t paramId, char *value);
int32_t readByName(ObjNode &root, const char *objName, uint32_t occurrence, const char *paramName, char *value);
int32_t writeById(const char *api, ObjNode &root, uint32_t oid, uint32_t occurrence, uint32_t paramId,
                  const char *value);
int32_t writeByName(const char *api, ObjNode &root, const char *objName, uint32_t occurrence,
                    const char *paramName, const char *value);

enum class EditResult {
    kUpdated,        // every parameter of that name took the value
    kAppended,       // none had that name (or the value was null): one appended
    kAppendRefused,  // the append refused the parameter (and reported why)
    kTooLong,        // a parameter of that name exists and the value does not fit
};

// The edit step: sets every parameter of obj named `name` to `value`, or
// appends one.
EditResult setOrAppendParam(const char *api, ObjNode &obj, const char *name, const char *value, uint16_t paramId,
                            uint32_t paramFlag);

// The editing functions' result: -1 only for a value too long.
inline int32_t editStatus(EditResult result) { return result == EditResult::kTooLong ? -1 : 0; }

// The edit step on the first object of root's list named objName: -1 when
// there is none, else as editStatus.
int32_t editNamed(const char *api, ObjNode &root, const char *objName, const char *paramName, const char *value,
                  uint16_t paramId, uint32_t paramFlag);

}  // namespace qelvo

#endif
