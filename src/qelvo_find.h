// Finding in object lists: objects by name, parameters by the occurrence
// rule, reading and updating their values. Messages go out under `api`, the
// exported function the caller stands for.
#ifndef QELVO_FIND_H
#define QELVO_FIND_H

#include <stddef.h>
#include <stdint.h>

#include "qelvo.h"
#include "qelvo_link.h"
#include "qelvo_text.h"

namespace qelvo {

// The first record hanging from head whose name, its first field, equals
// name; its link lies linkOffset bytes into it. One body for every family.
void *findNamed(ListLink &head, size_t linkOffset, const char *name);

// The first object of root's list (any family) whose name equals name.
template <class Obj>
Obj *findObject(Obj &root, const char *name) {
    static_assert(offsetof(Obj, name) == 0);
    return static_cast<Obj *>(findNamed(root.link, offsetof(Obj, link), name));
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
int32_t writeByName(const char *api, ObjNode &root, const char *objName, uint32_t occurrence, const char *paramName,
                    const char *value);

}  // namespace qelvo

#endif
