#include "qelvo_index.h"

#include "qelvo_find.h"
#include "qelvo_link.h"
#include "qelvo_memory.h"
#include "qelvo_text.h"

namespace qelvo {

static_assert(offsetof(ObjNode, name) == 0 && offsetof(ParamNode, name) == 0, "a slot's name is its record");

bool NameTable::reserve(size_t records) {
    clear();
    size_t size = 16;
    while (size < 2 * records) size *= 2;
    slots_ = static_cast<Slot *>(allocate(size, sizeof(Slot)));
    mask_ = size - 1;
    return slots_ != nullptr;
}

void NameTable::clear() {
    release(slots_);
    slots_ = nullptr;
}

namespace {

// Parameters of one name in every object are common: the owner spreads them.
inline uint32_t keyHash(const void *owner, const char *name) {
    return nameHash(name) + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner) >> 4) * 2654435761u;
}

}  // namespace

NameTable::Slot &NameTable::probe(const void *owner, const char *name, size_t &step) const {
    const uint32_t hash = keyHash(owner, name);
    for (;; ++step) {
        Slot &slot = slots_[(hash + step) & mask_];
        if (slot.name == nullptr) return slot;
        if (slot.owner == owner && equal(slot.name, name)) {
            ++step;
            return slot;
        }
    }
}

void NameTable::file(const void *owner, char *name) {
    if (slots_ == nullptr) return;
    size_t at = keyHash(owner, name);
    while (slots_[at & mask_].name != nullptr) ++at;
    slots_[at & mask_] = {owner, name};
}

NameIndex::NameIndex(ObjNode &root, size_t records) : root_(root) {
    if (records == 0 || !table_.reserve(records)) return;
    for (ObjNode &obj : objectsOf(root)) added(obj);
}

ObjNode *NameIndex::first(const char *name) const {
    if (!table_.ready()) return findObject(root_, name);
    size_t step = 0;
    return reinterpret_cast<ObjNode *>(table_.probe(&root_, name, step).name);
}

void NameIndex::added(ObjNode &obj) {
    table_.file(&root_, obj.name);
    for (ParamNode &param : paramsOf(obj)) table_.file(&obj, param.name);
}

ParamNode *NamedParams::next() {
    if (table_ != nullptr) return reinterpret_cast<ParamNode *>(table_->probe(&obj_, name_, step_).name);
    for (link_ = link_->next; link_ != &obj_.paramList; link_ = link_->next) {
        ParamNode &param = recordOf<ParamNode>(link_);
        if (equal(param.name, name_)) return &param;
    }
    return nullptr;
}

}  // namespace qelvo
