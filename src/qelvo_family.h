// The three list families and the one reading of the listType selector.
#ifndef QELVO_FAMILY_H
#define QELVO_FAMILY_H

#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Names a family by its object record type in a generic visit.
template <class Obj>
struct FamilyTag {};

// Whether two record types are one, for the steps that differ by family.
// Not <type_traits>: the library includes C headers alone, so that it builds
// against a small C library that comes with no C++ library.
template <class A, class B>
constexpr bool kSameType = false;
template <class A>
constexpr bool kSameType<A, A> = true;

// Calls visit with the family that listType selects, or not at all. This is
// the one place where the selector's bits are read.
template <class Visit>
void withFamily(uint32_t listType, Visit visit) {
    if (listType & QELVO_OBJ_KIND_MASK) visit(FamilyTag<ObjNode>{});
    else if (listType & QELVO_ATTR_KIND) visit(FamilyTag<ObjAttrNode>{});
    else if (listType & QELVO_ACS_KIND) visit(FamilyTag<AcsObjNode>{});
}

}  // namespace qelvo

#endif
