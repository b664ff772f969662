/*
 * Walks a list and its nested parameter lists and returns the first fault found as text, or an
 * empty string. The links of a list are checked before its records are visited, because the typed
 * loops need a list that closes. The overloads differ in the record type, and a parameter-only
 * list has no nested level.
 */
#include "list_shape.h"

#include <string.h>

#include "qelvo.hpp"

namespace qt {
namespace {

// Counts the links after the head into *count; a list that does not close
// within ten million links is taken for a cycle beside the head.
std::string linkFault(ListLink &head, const std::string &what, size_t *count) {
    size_t steps = 0;
    for (ListLink *at = &head;; at = at->next) {
        if (at->next == nullptr || at->prev == nullptr)
            return what + ": null link after " + std::to_string(steps) + " steps";
        // Checked from both sides: the next record must point back here, the head included, so an
        // empty list passes with the head linked to itself.
        if (at->next->prev != at) return what + ": next/prev mismatch after " + std::to_string(steps) + " steps";
        if (at->next == &head) break;
        if (++steps > 10'000'000) return what + ": list does not close";
    }
    *count += steps;
    return {};
}

template <size_t N>
bool terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

bool textsEnd(const ObjNode &o) { return terminated(o.name); }
bool textsEnd(const ParamNode &p) { return terminated(p.name) && terminated(p.value); }
bool textsEnd(const ObjAttrNode &o) { return terminated(o.name) && terminated(o.webName); }
bool textsEnd(const ParamAttrNode &p) {
    return terminated(p.name) && terminated(p.profile) && terminated(p.webName) && terminated(p.validVal) &&
           terminated(p.value);
}
bool textsEnd(const AcsObjNode &o) { return terminated(o.name); }
bool textsEnd(const AcsParamNode &p) { return terminated(p.name) && terminated(p.accessList); }

template <class Obj>
std::string objectsFault(Obj *root, size_t *records) {
    size_t count = 0;
    if (auto fault = linkFault(root->link, "objects", &count); !fault.empty()) return fault;
    for (Obj &o : qelvo::objects(*root)) {
        if (!textsEnd(o)) return "unterminated text in object";
        // The name can serve as the label here only because textsEnd has just found its
        // terminator.
        if (auto fault = linkFault(o.paramList, o.name, &count); !fault.empty()) return fault;
        for (auto &p : qelvo::params(o))
            if (!textsEnd(p)) return std::string("unterminated text in a parameter of ") + o.name;
    }
    // Objects and parameters count alike: 2 objects with 3 parameters each give 8. On a fault
    // *records is left unwritten.
    if (records != nullptr) *records = count;
    return {};
}

}  // namespace

std::string shapeFault(ObjNode *root, size_t *records) { return objectsFault(root, records); }
std::string shapeFault(ObjAttrNode *root, size_t *records) { return objectsFault(root, records); }
std::string shapeFault(AcsObjNode *root, size_t *records) { return objectsFault(root, records); }

std::string shapeFault(ParamNode *root, size_t *records) {
    size_t count = 0;
    if (auto fault = linkFault(root->link, "parameters", &count); !fault.empty()) return fault;
    for (ParamNode &p : qelvo::entries(*root))
        if (!textsEnd(p)) return "unterminated text in a parameter";
    if (records != nullptr) *records = count;
    return {};
}

}  // namespace qt
