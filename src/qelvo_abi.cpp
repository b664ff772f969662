// Record layouts are part of the binary interface: device code compiled
// against an older header walks the lists by these offsets. The build fails
// here, on the build machine and on the device target alike, when a header
// change moves a field. Nothing in this file ends up in the library.
#include <stddef.h>
#include <stdint.h>

#include "qelvo.h"

namespace {

static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "layouts are known for 32-bit and 64-bit targets");
static_assert(alignof(uint32_t) == 4 && alignof(ListLink) == sizeof(void *),
              "a 32-bit word aligned on 4 bytes and a link on a pointer");

// The figure for this target's pointer width.
constexpr size_t bits(size_t on32, size_t on64) { return sizeof(void *) == 4 ? on32 : on64; }

// The reserved area of an object record followed by its paramList must be
// usable as one parameter record of the family: same start alignment and the
// link at the same distance. The area itself is exactly the parameter's
// fields; the padding a 64-bit record adds after them lies outside it.
template <class Obj, class Param>
constexpr bool reservedIsParamRecord(size_t fieldsSize) {
    return alignof(Obj) >= alignof(Param) && offsetof(Obj, reserved) % alignof(Param) == 0 &&
           sizeof(Obj::reserved) == fieldsSize && offsetof(Param, link) - fieldsSize < alignof(Param) &&
           offsetof(Obj, paramList) - offsetof(Obj, reserved) == offsetof(Param, link) &&
           offsetof(Obj, paramList) - offsetof(Obj, reserved) + sizeof(ListLink) == sizeof(Param);
}

// Both links close every object record, paramList first; a parameter
// record ends with its one link.
template <class Obj>
constexpr bool linksCloseObject() {
    return offsetof(Obj, link) == offsetof(Obj, paramList) + sizeof(ListLink) &&
           sizeof(Obj) == offsetof(Obj, link) + sizeof(ListLink);
}
template <class Param>
constexpr bool linkClosesParam() {
    return sizeof(Param) == offsetof(Param, link) + sizeof(ListLink);
}

static_assert(offsetof(ListLink, next) == 0);
static_assert(offsetof(ListLink, prev) == bits(4, 8));
static_assert(sizeof(ListLink) == bits(8, 16));

// ---- Object lists -----------------------------------------------------------

static_assert(offsetof(ParamNode, name) == 0);
static_assert(offsetof(ParamNode, value) == 256);
static_assert(offsetof(ParamNode, paramId) == 384);
static_assert(offsetof(ParamNode, paramFlag) == 388);
static_assert(offsetof(ParamNode, link) == 392);
static_assert(sizeof(ParamNode) == bits(400, 408));
static_assert(QELVO_PARAM_FIELDS_SIZE == offsetof(ParamNode, paramFlag) + sizeof(uint32_t));

static_assert(offsetof(ObjNode, name) == 0);
static_assert(offsetof(ObjNode, sid) == 256);
static_assert(offsetof(ObjNode, oid) == 258);
static_assert(offsetof(ObjNode, objOper) == 260);
static_assert(offsetof(ObjNode, flag) == 264);
static_assert(offsetof(ObjNode, reserved) == bits(268, 272));
static_assert(offsetof(ObjNode, paramList) == bits(660, 664));
static_assert(offsetof(ObjNode, link) == bits(668, 680));
static_assert(sizeof(ObjNode) == bits(676, 696));

static_assert(reservedIsParamRecord<ObjNode, ParamNode>(QELVO_PARAM_FIELDS_SIZE));
static_assert(linksCloseObject<ObjNode>() && linkClosesParam<ParamNode>());

// ---- Attribute lists --------------------------------------------------------

static_assert(offsetof(ParamAttrNode, name) == 0);
static_assert(offsetof(ParamAttrNode, profile) == 256);
static_assert(offsetof(ParamAttrNode, webName) == 320);
static_assert(offsetof(ParamAttrNode, validVal) == 448);
static_assert(offsetof(ParamAttrNode, value) == 1472);
static_assert(offsetof(ParamAttrNode, minVal) == 1600);
static_assert(offsetof(ParamAttrNode, maxVal) == 1604);
static_assert(offsetof(ParamAttrNode, minLen) == 1608);
static_assert(offsetof(ParamAttrNode, maxLen) == 1612);
static_assert(offsetof(ParamAttrNode, flag) == 1616);
static_assert(offsetof(ParamAttrNode, link) == bits(1620, 1624));
static_assert(sizeof(ParamAttrNode) == bits(1628, 1640));
static_assert(QELVO_PARAM_ATTR_FIELDS_SIZE == offsetof(ParamAttrNode, flag) + sizeof(uint32_t));

static_assert(offsetof(ObjAttrNode, name) == 0);
static_assert(offsetof(ObjAttrNode, webName) == 256);
static_assert(offsetof(ObjAttrNode, objFlag) == 384);
static_assert(offsetof(ObjAttrNode, reserved) == bits(388, 392));
static_assert(offsetof(ObjAttrNode, paramList) == bits(2008, 2016));
static_assert(offsetof(ObjAttrNode, link) == bits(2016, 2032));
static_assert(sizeof(ObjAttrNode) == bits(2024, 2048));

static_assert(reservedIsParamRecord<ObjAttrNode, ParamAttrNode>(QELVO_PARAM_ATTR_FIELDS_SIZE));
static_assert(linksCloseObject<ObjAttrNode>() && linkClosesParam<ParamAttrNode>());

// ---- ACS lists --------------------------------------------------------------

static_assert(offsetof(AcsParamNode, name) == 0);
static_assert(offsetof(AcsParamNode, accessList) == 256);
static_assert(offsetof(AcsParamNode, flag) == 384);
static_assert(offsetof(AcsParamNode, link) == bits(388, 392));
static_assert(sizeof(AcsParamNode) == bits(396, 408));
static_assert(QELVO_ACS_PARAM_FIELDS_SIZE == offsetof(AcsParamNode, flag) + sizeof(uint32_t));

static_assert(offsetof(AcsObjNode, name) == 0);
static_assert(offsetof(AcsObjNode, objOper) == 256);
static_assert(offsetof(AcsObjNode, objFlag) == 260);
static_assert(offsetof(AcsObjNode, reserved) == 264);
static_assert(offsetof(AcsObjNode, paramList) == bits(652, 656));
static_assert(offsetof(AcsObjNode, link) == bits(660, 672));
static_assert(sizeof(AcsObjNode) == bits(668, 688));

static_assert(reservedIsParamRecord<AcsObjNode, AcsParamNode>(QELVO_ACS_PARAM_FIELDS_SIZE));
static_assert(linksCloseObject<AcsObjNode>() && linkClosesParam<AcsParamNode>());

// ---- Settings ---------------------------------------------------------------

static_assert(sizeof(unlibqelvoLogLevel) == 2 && sizeof(unlibqelvoLogType) == 2);

}  // namespace
