#include "qelvo_edit.h"

#include "qelvo_append.h"
#include "qelvo_find.h"
#include "qelvo_index.h"
#include "qelvo_link.h"
#include "qelvo_text.h"

namespace qelvo {

EditResult setOrAppendParam(const char *api, ObjNode &obj, const char *name, const char *value, uint16_t paramId,
                            uint32_t paramFlag, NameIndex *index) {
    bool updated = false;
    if (value != nullptr)
        for (NamedParams named(obj, name, index); ParamNode *param = named.next();) {
            if (writeValue(api, param, value) != 0) return EditResult::kTooLong;
            updated = true;
        }
    if (updated) return EditResult::kUpdated;
    ParamNode *added = appendParam(obj, name, paramId, value, paramFlag);
    if (added == nullptr) return EditResult::kAppendRefused;
    if (index != nullptr) index->added(obj, *added);
    return EditResult::kAppended;
}

int32_t editNamed(const char *api, ObjNode &root, const char *objName, const char *paramName, const char *value,
                  uint16_t paramId, uint32_t paramFlag) {
    ObjNode *obj = findObject(root, objName);
    if (obj == nullptr) return -1;
    // A refused append also gives 0, so 0 does not prove the value was stored.
    return editStatus(setOrAppendParam(api, *obj, paramName, value, paramId, paramFlag));
}

}  // namespace qelvo
