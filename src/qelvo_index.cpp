/*
 * Hashes each record under its owner's address and its name into an open-addressed table with
 * linear probing. The constructor files what the list already holds; later appends must go through
 * added, in list order, or lookups miss them. Slots hold pointers into the records, and nothing
 * here removes one, so a filed record must outlive the lookups.
 */
#include "qelvo_index.h"

#include "qelvo_find.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"
#include "qelvo_text.h"

namespace qelvo {

static_assert(offsetof(ObjNode, name) == 0 && offsetof(ParamNode, name) == 0, "a slot's name is its record");

NameIndex::NameIndex(ObjNode &root, size_t records) : root_(root) {
    if (records == 0) return;
    // Half the table stays empty, so that probes end soon.
    size_t size = 16;
    while (size < 2 * records) size *= 2;
    // Probing relies on zero-filled slots, as a null name marks an empty one.
    slots_ = static_cast<Slot *>(allocate(size, sizeof(Slot)));
    // A power-of-two size lets the mask wrap probes: 20 records give 64 slots and mask 63.
    mask_ = size - 1;
    for (ObjNode &obj : objectsOf(root)) added(obj);
}

NameIndex::~NameIndex() { release(slots_); }

namespace {

// Parameters of one name in every object are common: the owner spreads them.
inline uint32_t keyHash(const void *owner, const char *name) {
    return nameHash(name) + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner) >> 4) * 2654435761u;
}

}  // namespace

// Inlined in both its callers: less flash than the call.
__attribute__((always_inline)) inline char *NameIndex::find(const void *owner, const char *name, size_t &step) const {
    const uint32_t hash = keyHash(owner, name);
    for (;; ++step) {
        const Slot &slot = slots_[(hash + step) & mask_];
        if (slot.name == nullptr) return nullptr;
        if (slot.owner == owner && equal(slot.name, name)) {
            // Stepping past the match lets the next call resume behind it.
            ++step;
            return slot.name;
        }
    }
}

void NameIndex::file(const void *owner, char *name) {
    if (slots_ == nullptr) return;
    // Filing more than the constructor's count could fill the table, and a probe without an empty
    // slot never ends.
    size_t at = keyHash(owner, name);
    while (slots_[at & mask_].name != nullptr) ++at;
    slots_[at & mask_] = {owner, name};
}

ObjNode *NameIndex::first(const char *name) const {
    if (slots_ == nullptr) return findObject(root_, name);
    size_t step = 0;
    return reinterpret_cast<ObjNode *>(find(&root_, name, step));
}

void NameIndex::added(ObjNode &obj) {
    file(&root_, obj.name);
    for (ParamNode &param : paramsOf(obj)) file(&obj, param.name);
}

NamedParams::NamedParams(ObjNode &obj, const char *name, const NameIndex *index)
    : obj_(obj),
      name_(name),
      index_(index != nullptr && index->slots_ != nullptr ? index : nullptr),
      link_(&obj.paramList) {}

ParamNode *NamedParams::next() {
    if (index_ != nullptr) return reinterpret_cast<ParamNode *>(index_->find(&obj_, name_, step_));
    // Stop at the first null: link_ is then back at the head, so another call would restart the
    // walk.
    for (link_ = link_->next; link_ != &obj_.paramList; link_ = link_->next) {
        ParamNode &param = recordOf<ParamNode>(link_);
        if (equal(param.name, name_)) return &param;
    }
    return nullptr;
}

}  // namespace qelvo
