// Tables of records by owner and name: the one table unit (open addressing
// over the library's heap), the merge's index of an object list over it, and
// the walk of an object's parameters of one name through either.
#ifndef QELVO_INDEX_H
#define QELVO_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "qelvo.h"

namespace qelvo {

// Records of any family keyed by their owner (a root for objects, an object
// for parameters) and name. The records of one key lie along its probe in
// the order filed. A record's name is its first field: the slot holds it.
class NameTable {
public:
    struct Slot {
        const void *owner;
        char *name;  // null in an empty slot
    };

    NameTable() = default;
    NameTable(const NameTable &) = delete;
    NameTable &operator=(const NameTable &) = delete;
    ~NameTable() { clear(); }

    // An empty table with room for that many records (half of it stays
    // empty, so that probes end soon); false, and no table, without memory.
    bool reserve(size_t records);
    void clear();
    bool ready() const { return slots_ != nullptr; }

    // From step slots along the probe of owner and name (0 at first): the
    // next slot holding a record of theirs, step then past it, or the empty
    // slot that ends the probe.
    Slot &probe(const void *owner, const char *name, size_t &step) const;
    // Puts the record named name in the first empty slot of its probe.
    void file(const void *owner, char *name);

private:
    Slot *slots_ = nullptr;
    size_t mask_ = 0;
};

// A table of an object list's objects by name and of their parameters by
// object and name, for a run of lookups that would each walk the lists (a
// merge's). Without its table (not asked for, or no memory for it) every
// lookup walks the lists instead, to the same answer.
class NameIndex {
public:
    // Room for that many records, the root's and those filed later; no
    // table for 0.
    NameIndex(ObjNode &root, size_t records);

    // The first object of the root's list named name.
    ObjNode *first(const char *name) const;
    // Files an object appended to the root's list with its parameters.
    void added(ObjNode &obj);
    // The table of parameters by object and name, where the edits file what
    // they append; null without a table.
    NameTable *params() { return table_.ready() ? &table_ : nullptr; }

private:
    ObjNode &root_;
    NameTable table_;  // filed in list order
};

// The parameters of obj named name in list order, one per next() and null
// after the last: from a table of parameters by object and name when given
// one, else by a walk.
class NamedParams {
public:
    NamedParams(ObjNode &obj, const char *name, const NameTable *params) : obj_(obj), name_(name), table_(params) {}
    ParamNode *next();

private:
    ObjNode &obj_;
    const char *name_;
    const NameTable *table_;  // null: walk
    ListLink *link_ = &obj_.paramList;
    size_t step_ = 0;
};

}  // namespace qelvo

#endif
