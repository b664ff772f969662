// The data every benchmark works on: N objects of 20 parameters with dotted
// names as a device tree has them, and values of about 12 characters.
#ifndef QELVO_BENCH_DATA_H
#define QELVO_BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qelvo.hpp"

namespace qb {

inline constexpr size_t kParams = 20;

// Names are unique and none contains another, so a lookup by any object's
// whole name, "contains" or "equals", stops at that object.
class Dataset {
public:
    explicit Dataset(size_t objects);

    size_t objects() const { return names_.size(); }
    size_t params() const { return objects() * kParams; }
    size_t records() const { return objects() + params(); }

    const std::string &name(size_t k) const { return names_[k]; }
    const std::string &value(size_t k, size_t p) const { return values_[k * kParams + p]; }
    static const char *paramName(size_t p);
    static uint16_t paramId(size_t p) { return static_cast<uint16_t>(p + 1); }

    // Objects of one kind of table share an oid, as in an agent's object
    // model; the occurrence tells the instances apart.
    uint16_t oid(size_t k) const;
    uint32_t occurrence(size_t k) const;

    double meanValueLength() const;

private:
    std::vector<std::string> names_;
    std::vector<std::string> values_;
};

// Names that no object of a Dataset has, for merges where half the source
// objects are new to the destination.
std::string unknownName(size_t i);

// Root records as callers make them: zero-filled, from the library's heap,
// link pointing at itself; released with their lists.
ObjNode *newObjRoot();
ObjAttrNode *newAttrRoot();
void deleteRoot(ObjNode *root);
void deleteRoot(ObjAttrNode *root);

// Appends the whole dataset through the library; false when an append failed.
bool appendAll(ObjNode *root, const Dataset &data);
bool appendAllAttributes(ObjAttrNode *root, const Dataset &data);

size_t countObjects(ObjNode *root);
size_t countRecords(ObjNode *root);
size_t countParams(ObjNode *obj);
// The k-th object of the list, counted from 0.
ObjNode *objectNumber(ObjNode *root, size_t k);

}  // namespace qb

#endif
