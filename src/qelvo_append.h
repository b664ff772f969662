// Appending records: the one place where records are created, so that every
// record passes the same checks. Each append reports under the exported
// function it stands for, whoever calls it.
#ifndef QELVO_APPEND_H
#define QELVO_APPEND_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Object lists. The name must fit whole (else reported, null).
ObjNode *appendObject(ObjNode &root, const char *name, uint16_t sid, uint16_t oid, int32_t objOper, uint32_t flag);
// Name and value must fit whole; a null value leaves the value empty.
ParamNode *appendParam(ObjNode &obj, const char *name, uint16_t paramId, const char *value, uint32_t paramFlag);
// As appendParam, to the parameter-only list headed by root.
ParamNode *appendListParam(ParamNode &root, const char *name, uint16_t paramId, const char *value, uint32_t paramFlag);
// The copy step of qelvo_copyParamList, with the messages of its own.
ParamNode *appendCopiedParam(ParamNode &root, const ParamNode &src);

// Attribute lists: texts are cut to fit, null texts leave fields empty.
ObjAttrNode *appendAttrObject(ObjAttrNode &root, const char *name, const char *webName, uint32_t objFlag);
ParamAttrNode *appendAttrParam(ObjAttrNode &obj, const char *name, const char *profile, const char *webName,
                               const char *validVal, const char *value, int32_t minVal, int32_t maxVal, int32_t minLen,
                               int32_t maxLen, uint32_t flag);

// ACS lists: texts must fit whole.
AcsObjNode *appendAcsObject(AcsObjNode &root, const char *name, int32_t objOper, uint32_t objFlag);
AcsParamNode *appendAcsParam(AcsObjNode &obj, const char *name, const char *accessList, uint32_t flag);

}  // namespace qelvo

#endif
