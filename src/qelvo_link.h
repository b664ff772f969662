// Intrusive circular lists: the two link operations and typed walks over them.
#ifndef QELVO_LINK_H
#define QELVO_LINK_H

#include <stddef.h>

#include "qelvo.h"

namespace qelvo {

inline void listInit(ListLink &head) { head.next = head.prev = &head; }

inline bool listEmpty(const ListLink &head) { return head.next == &head; }

// Reads the old tail before writing anything, so an empty head works too.
inline void listAddTail(ListLink *node, ListLink *head) {
    ListLink *tail = head->prev;
    head->prev = node;
    node->next = head;
    node->prev = tail;
    tail->next = node;
}

inline void listUnlink(ListLink *node) {
    node->next->prev = node->prev;
    node->prev->next = node->next;
    node->next = nullptr;
    node->prev = nullptr;
}

// Every record is chained through its member `link`; the head that a list
// hangs from (a root's `link`, an object's `paramList`) varies.
template <class Record>
Record &recordOf(ListLink *link) {
    return *reinterpret_cast<Record *>(reinterpret_cast<char *>(link) - offsetof(Record, link));
}

// The records hanging from one head, for range-for. The body must not unlink
// the record it is given; deletions take the head's first record instead.
template <class Record>
class ListRange {
public:
    class Iterator {
    public:
        explicit Iterator(ListLink *at) : at_(at) {}
        Record &operator*() const { return recordOf<Record>(at_); }
        Iterator &operator++() {
            at_ = at_->next;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return at_ != other.at_; }

    private:
        ListLink *at_;
    };

    explicit ListRange(ListLink &head) : head_(&head) {}
    Iterator begin() const { return Iterator(head_->next); }
    Iterator end() const { return Iterator(head_); }

private:
    ListLink *head_;
};

// The parameter record type that heads of each object record type hold.
template <class Obj>
struct ParamOf;
template <>
struct ParamOf<ObjNode> {
    using type = ParamNode;
};
template <>
struct ParamOf<ObjAttrNode> {
    using type = ParamAttrNode;
};
template <>
struct ParamOf<AcsObjNode> {
    using type = AcsParamNode;
};
template <class Obj>
using ParamOfT = typename ParamOf<Obj>::type;

template <class Obj>
ListRange<Obj> objectsOf(Obj &root) {
    return ListRange<Obj>(root.link);
}

template <class Obj>
ListRange<ParamOfT<Obj>> paramsOf(Obj &obj) {
    return ListRange<ParamOfT<Obj>>(obj.paramList);
}

// The records of a parameter-only list.
inline ListRange<ParamNode> entriesOf(ParamNode &root) { return ListRange<ParamNode>(root.link); }

// Calls visit on the records that hang from head when the call begins, so
// records that visit appends to the same list are not visited again.
template <class Record, class Visit>
void forEachPresent(ListLink &head, Visit visit) {
    if (listEmpty(head)) return;
    ListLink *const last = head.prev;
    for (ListLink *at = head.next;; at = at->next) {
        visit(recordOf<Record>(at));
        if (at == last) return;
    }
}

}  // namespace qelvo

#endif
