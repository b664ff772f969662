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

// Each record's field offsets in field order, then its size, against the
// figures device code was built with.
template <size_t N>
constexpr bool placed(const size_t (&actual)[N], const size_t (&expected)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (actual[i] != expected[i]) return false;
    return true;
}

static_assert(placed({offsetof(ListLink, next), offsetof(ListLink, prev), sizeof(ListLink)},
                     {0, bits(4, 8), bits(8, 16)}));

// ---- Object lists -----------------------------------------------------------

static_assert(placed({offsetof(ParamNode, name), offsetof(ParamNode, value), offsetof(ParamNode, paramId),
                      offsetof(ParamNode, paramFlag), offsetof(ParamNode, link), sizeof(ParamNode)},
                     {0, 256, 384, 388, 392, bits(400, 408)}));
static_assert(placed({offsetof(ObjNode, name), offsetof(ObjNode, sid), offsetof(ObjNode, oid),
                      offsetof(ObjNode, objOper), offsetof(ObjNode, flag), offsetof(ObjNode, reserved),
                      offsetof(ObjNode, paramList), offsetof(ObjNode, link), sizeof(ObjNode)},
                     {0, 256, 258, 260, 264, bits(268, 272), bits(660, 664), bits(668, 680), bits(676, 696)}));
static_assert(QELVO_PARAM_FIELDS_SIZE == offsetof(ParamNode, paramFlag) + sizeof(uint32_t));
static_assert(reservedIsParamRecord<ObjNode, ParamNode>(QELVO_PARAM_FIELDS_SIZE));
static_assert(linksCloseObject<ObjNode>() && linkClosesParam<ParamNode>());

// ---- Attribute lists --------------------------------------------------------

static_assert(placed({offsetof(ParamAttrNode, name), offsetof(ParamAttrNode, profile), offsetof(ParamAttrNode, webName),
                      offsetof(ParamAttrNode, validVal), offsetof(ParamAttrNode, value),
                      offsetof(ParamAttrNode, minVal), offsetof(ParamAttrNode, maxVal), offsetof(ParamAttrNode, minLen),
                      offsetof(ParamAttrNode, maxLen), offsetof(ParamAttrNode, flag), offsetof(ParamAttrNode, link),
                      sizeof(ParamAttrNode)},
                     {0, 256, 320, 448, 1472, 1600, 1604, 1608, 1612, 1616, bits(1620, 1624), bits(1628, 1640)}));
static_assert(placed({offsetof(ObjAttrNode, name), offsetof(ObjAttrNode, webName), offsetof(ObjAttrNode, objFlag),
                      offsetof(ObjAttrNode, reserved), offsetof(ObjAttrNode, paramList), offsetof(ObjAttrNode, link),
                      sizeof(ObjAttrNode)},
                     {0, 256, 384, bits(388, 392), bits(2008, 2016), bits(2016, 2032), bits(2024, 2048)}));
static_assert(QELVO_PARAM_ATTR_FIELDS_SIZE == offsetof(ParamAttrNode, flag) + sizeof(uint32_t));
static_assert(reservedIsParamRecord<ObjAttrNode, ParamAttrNode>(QELVO_PARAM_ATTR_FIELDS_SIZE));
static_assert(linksCloseObject<ObjAttrNode>() && linkClosesParam<ParamAttrNode>());

// ---- ACS lists --------------------------------------------------------------

static_assert(placed({offsetof(AcsParamNode, name), offsetof(AcsParamNode, accessList), offsetof(AcsParamNode, flag),
                      offsetof(AcsParamNode, link), sizeof(AcsParamNode)},
                     {0, 256, 384, bits(388, 392), bits(396, 408)}));
static_assert(placed({offsetof(AcsObjNode, name), offsetof(AcsObjNode, objOper), offsetof(AcsObjNode, objFlag),
                      offsetof(AcsObjNode, reserved), offsetof(AcsObjNode, paramList), offsetof(AcsObjNode, link),
                      sizeof(AcsObjNode)},
                     {0, 256, 260, 264, bits(652, 656), bits(660, 672), bits(668, 688)}));
static_assert(QELVO_ACS_PARAM_FIELDS_SIZE == offsetof(AcsParamNode, flag) + sizeof(uint32_t));
static_assert(reservedIsParamRecord<AcsObjNode, AcsParamNode>(QELVO_ACS_PARAM_FIELDS_SIZE));
static_assert(linksCloseObject<AcsObjNode>() && linkClosesParam<AcsParamNode>());

// ---- Settings ---------------------------------------------------------------

static_assert(sizeof(unlibqelvoLogLevel) == 2 && sizeof(unlibqelvoLogType) == 2);

}  // namespace
