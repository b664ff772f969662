// A table of an object list's objects by name and of their parameters by
// object and name, for a run of lookups that would each walk the lists (a
// merge's). Without its table (not asked for, or no memory for it) every
// lookup walks the lists instead, to the same answer.
#ifndef QELVO_INDEX_H
#define QELVO_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

class NameIndex {
public:
    // Room for that many records, the root's and those filed later; no
    // table for 0.
    NameIndex(ObjNode &root, size_t records);
    NameIndex(const NameIndex &) = delete;
    NameIndex &operator=(const NameIndex &) = delete;
    ~NameIndex();

    // The first object of the root's list named name.
    ObjNode *first(const char *name) const;
    // Files an object appended to the root's list with its parameters, or
    // a parameter appended to obj.
    void added(ObjNode &obj);
    void added(ObjNode &obj, ParamNode &param) { file(&obj, param.name); }

private:
    friend class NamedParams;

    // The records of one key lie along its probe in the order filed, which
    // is list order. A record's name is its first field: the slot holds it.
    struct Slot {
        const void *owner;  // the root for objects, the object for parameters
        char *name;         // null in an empty slot
    };

    // The next record of owner named name along its probe, step slots on
    // (0 at first), or null at the empty slot that ends the probe.
    char *find(const void *owner, const char *name, size_t &step) const;
    // Puts the record named name in the first empty slot of its probe.
    void file(const void *owner, char *name);

    ObjNode &root_;
    Slot *slots_ = nullptr;
    size_t mask_ = 0;
};

// The parameters of obj named name in list order, one per next() and null
// after the last: from index's table when it has one, else by a walk.
class NamedParams {
public:
    NamedParams(ObjNode &obj, const char *name, const NameIndex *index);
    ParamNode *next();

private:
    ObjNode &obj_;
    const char *name_;
    const NameIndex *index_;
    ListLink *link_;
    size_t step_ = 0;
};

}  // namespace qelvo

#endif
