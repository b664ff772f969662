// C++ interface over the C one: owning list types, typed walks, the texts
// the database file can carry, the writers' lock of a database file with a
// locked read-modify-write, and what changed between two lists or from one
// version of a database file to the next (diff, Watch).
//
// Header-only; it needs C++17 or later (C code includes qelvo.h alone).
// Usable with -fno-exceptions and -fno-rtti; it adds no run-time dependency
// (no std::string, no allocation of its own besides the list roots, a lock's
// or a watch's path and a comparison's index, which come from qelvo_calloc
// and qelvo_malloc; the lock and the watch use POSIX calls, Linux's O_PATH
// where there is one and inotify). Every member calls the
// exported C function of the same meaning; see qelvo.h for what each one does.
//
//   qelvo::ObjectList list;
//   if (!list.load("/etc/agent.db")) { ... }
//   if (auto v = list.get("Device.DeviceInfo.", "SoftwareVersion")) puts(v->c_str());
//   for (ObjNode& obj : list.objects())
//       for (ParamNode& p : qelvo::params(obj)) use(qelvo::text(p.name), qelvo::text(p.value));
#ifndef QELVO_HPP
#define QELVO_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "qelvo.hpp needs C++17 or later (-std=c++17); C code includes qelvo.h"
#else  // the rest only where it compiles, so that the #error stands alone

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qelvo.h"

namespace qelvo {

// ---- Walks ----------------------------------------------------------------

// The record that link belongs to: every record of every list is chained
// through its member `link`.
template <class Record>
Record &recordOf(ListLink &link) {
    return *reinterpret_cast<Record *>(reinterpret_cast<char *>(&link) - offsetof(Record, link));
}

// The records hanging from one list head (a root's `link`, an object's
// `paramList`), in list order, for range-for. Do not remove the record the
// loop is on; remove by name or pointer after the loop instead.
template <class Record>
class RecordView {
public:
    class iterator {
    public:
        explicit iterator(ListLink *at) : at_(at) {}
        Record &operator*() const { return recordOf<Record>(*at_); }
        Record *operator->() const { return &**this; }
        iterator &operator++() {
            at_ = at_->next;
            return *this;
        }
        bool operator==(const iterator &other) const { return at_ == other.at_; }
        bool operator!=(const iterator &other) const { return at_ != other.at_; }

    private:
        ListLink *at_;
    };

    // A null head is an empty view (a moved-from list).
    explicit RecordView(ListLink *head) : head_(head) {}
    iterator begin() const { return iterator(head_ != nullptr ? head_->next : nullptr); }
    iterator end() const { return iterator(head_); }
    bool empty() const { return head_ == nullptr || head_->next == head_; }
    // The list head the records hang from (null: none).
    ListLink *head() const { return head_; }
    std::size_t size() const {
        std::size_t n = 0;
        for (auto it = begin(); it != end(); ++it) ++n;
        return n;
    }

private:
    ListLink *head_;
};

// Each family's object record type, with its parameter record type and the
// listType that selects it.
template <class Obj>
struct Kind;
template <>
struct Kind<ObjNode> {
    using Param = ParamNode;
    static constexpr uint32_t listType = QELVO_OBJ_KIND;
};
template <>
struct Kind<ObjAttrNode> {
    using Param = ParamAttrNode;
    static constexpr uint32_t listType = QELVO_ATTR_KIND;
};
template <>
struct Kind<AcsObjNode> {
    using Param = AcsParamNode;
    static constexpr uint32_t listType = QELVO_ACS_KIND;
};

// The objects of a root of any family.
template <class Obj>
RecordView<Obj> objects(Obj &root) {
    return RecordView<Obj>(&root.link);
}

// The parameters of one object of any family.
template <class Obj>
RecordView<typename Kind<Obj>::Param> params(Obj &obj) {
    return RecordView<typename Kind<Obj>::Param>(&obj.paramList);
}

// The parameters of a parameter-only list.
inline RecordView<ParamNode> entries(ParamNode &root) { return RecordView<ParamNode>(&root.link); }

// A text field as a view, never reading past the field.
template <std::size_t N>
std::string_view text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

namespace detail {

// The first record hanging from head (null: none) whose name equals name,
// or null; the records' links lie linkAt bytes into them. Every record
// type's name field leads it and holds QELVO_NAME_SIZE bytes, so that one
// walk serves them all.
inline void *namedRecord(ListLink *head, std::size_t linkAt, std::string_view name) noexcept {
    for (ListLink *at = head != nullptr ? head->next : nullptr; at != head; at = at->next) {
        char *record = reinterpret_cast<char *>(at) - linkAt;
        if (std::string_view(record, strnlen(record, QELVO_NAME_SIZE)) == name) return record;
    }
    return nullptr;
}

}  // namespace detail

// The first record of a walk whose name equals name, or null.
template <class Record>
Record *named(RecordView<Record> records, std::string_view name) {
    static_assert(offsetof(Record, name) == 0 && sizeof(Record::name) == QELVO_NAME_SIZE, "a name leads each record");
    return static_cast<Record *>(detail::namedRecord(records.head(), offsetof(Record, link), name));
}

// Whether obj has a parameter named name holding value: how a caller tells
// that an edit took, since qelvo_editNode returns 0 also when its append was
// refused.
inline bool holds(ObjNode &obj, std::string_view name, std::string_view value) {
    const ParamNode *param = named(params(obj), name);
    return param != nullptr && text(param->value) == value;
}

// Removes every parameter of obj named name and returns how many went. The
// library has no call for one parameter; records are plain heap blocks that
// qelvo_free may release, so they are unlinked and released here, next
// record read before the current one goes.
inline std::size_t removeParams(ObjNode &obj, std::string_view name) noexcept {
    std::size_t removed = 0;
    for (ListLink *at = obj.paramList.next, *next; at != &obj.paramList; at = next) {
        next = at->next;
        ParamNode &param = recordOf<ParamNode>(*at);
        if (text(param.name) != name) continue;
        at->prev->next = next;
        next->prev = at->prev;
        qelvo_free(&param, "qelvo.hpp", __LINE__);
        ++removed;
    }
    return removed;
}

// A parameter value read out of a list: the 128 bytes the readers write.
class Value {
public:
    const char *c_str() const { return text_; }
    std::string_view view() const { return std::string_view(text_); }
    char *buffer() { return text_; }

private:
    char text_[QELVO_VALUE_SIZE] = {};
};

// ---- Owned roots ----------------------------------------------------------

namespace detail {

template <class Obj>
void releaseRoot(Obj *root) {
    qelvo_delObj(root, Kind<Obj>::listType, QELVO_DEL_WITH_ROOT);
}

inline void releaseRoot(ParamNode *root) { qelvo_delParam(root, QELVO_OBJ_KIND); }

}  // namespace detail

// Owns one root record of any family, or a parameter-only root, and through
// it the list: both are released at the end of its life. Move-only; a
// moved-from owner holds no root.
template <class Root>
class OwnedRoot {
public:
    OwnedRoot() : root_(static_cast<Root *>(qelvo_calloc(1, sizeof(Root), "qelvo.hpp", __LINE__))) {
        if (root_ != nullptr) qelvo_initList(&root_->link);
    }
    ~OwnedRoot() { reset(); }
    OwnedRoot(OwnedRoot &&other) noexcept : root_(std::exchange(other.root_, nullptr)) {}
    OwnedRoot &operator=(OwnedRoot &&other) noexcept {
        if (this != &other) {
            reset();
            root_ = std::exchange(other.root_, nullptr);
        }
        return *this;
    }
    OwnedRoot(const OwnedRoot &) = delete;
    OwnedRoot &operator=(const OwnedRoot &) = delete;

    // False when the root could not be allocated, or after a move.
    explicit operator bool() const { return root_ != nullptr; }
    Root *root() const { return root_; }
    // Gives the root and its list to the caller, who releases them.
    [[nodiscard]] Root *release() { return std::exchange(root_, nullptr); }

protected:
    // The records the root heads, empty when there is no root.
    RecordView<Root> records() const { return RecordView<Root>(root_ != nullptr ? &root_->link : nullptr); }

    Root *root_;

private:
    void reset() {
        if (root_ != nullptr) detail::releaseRoot(root_);
        root_ = nullptr;
    }
};

// ---- Owning lists ---------------------------------------------------------

// A list of one family that owns its root and its records. Move-only; a
// moved-from list is empty and its operations do nothing.
template <class Obj>
class BasicList : public OwnedRoot<Obj> {
public:
    using Param = typename Kind<Obj>::Param;
    static constexpr uint32_t listType = Kind<Obj>::listType;

    RecordView<Obj> objects() const { return this->records(); }
    bool empty() const { return objects().empty(); }

    // Removes every object; the list stays usable.
    void clear() {
        if (root_ != nullptr) qelvo_delObj(root_, listType, QELVO_DEL_KEEP_ROOT);
    }
    // Removes the first object of that name.
    void remove(const char *name) {
        if (root_ != nullptr) qelvo_delCurObj(root_, name, listType);
    }
    // Appends a deep copy of obj, which may stand in any list of this family.
    void copy(Obj &obj) {
        if (root_ != nullptr) qelvo_copyObjList(root_, listType, &obj);
    }
    // Appends deep copies of all of other's objects.
    void copyAll(const BasicList &other) {
        if (root_ != nullptr && other.root_ != nullptr) qelvo_copyCompleteObjList(root_, listType, other.root_);
    }
    // Writes the debug dump to standard error.
    void print() const {
        if (root_ != nullptr) qelvo_printObj(root_, listType);
    }

protected:
    using OwnedRoot<Obj>::root_;
};

// Object lists: the family that lookups, editing, merging and the local
// database file work on.
class ObjectList : public BasicList<ObjNode> {
    // The name-based get and set take only texts, so that a literal 0 (a
    // valid oid and paramId) picks the identifier-based ones.
    template <class T>
    using IfName = std::enable_if_t<std::is_convertible_v<T, const char *> && !std::is_integral_v<T>, int>;

public:
    [[nodiscard]] ObjNode *add(const char *name, uint16_t sid = 0, uint16_t oid = 0, int32_t objOper = 0,
                               uint32_t flag = 0) {
        return qelvo_addObjList(root_, name, sid, oid, objOper, flag);
    }
    [[nodiscard]] static ParamNode *addParam(ObjNode &obj, const char *name, const char *value, uint16_t paramId = 0,
                                             uint32_t paramFlag = 0) {
        return qelvo_addParamList(&obj, name, paramId, value, paramFlag);
    }

    // The first object holding a parameter of that name (and value, if given).
    [[nodiscard]] ObjNode *findByParam(const char *paramName, const char *paramValue = nullptr) const {
        return root_ != nullptr ? qelvo_getObjPtr(root_, paramName, paramValue) : nullptr;
    }

    [[nodiscard]] std::optional<Value> get(uint32_t oid, uint32_t paramId, uint32_t occurrence = 0) const {
        Value v;
        if (root_ == nullptr || qelvo_getValue(root_, oid, occurrence, paramId, v.buffer()) != 0) return std::nullopt;
        return v;
    }
    template <class Name, IfName<Name> = 0>
    [[nodiscard]] std::optional<Value> get(Name objectPiece, const char *paramName, uint32_t occurrence = 0) const {
        Value v;
        if (root_ == nullptr || qelvo_getValueNameBased(root_, objectPiece, occurrence, paramName, v.buffer()) != 0)
            return std::nullopt;
        return v;
    }

    [[nodiscard]] bool set(uint32_t oid, uint32_t paramId, const char *value, uint32_t occurrence = 0) {
        return root_ != nullptr && qelvo_setValue(root_, oid, occurrence, paramId, value) == 0;
    }
    template <class Name, IfName<Name> = 0>
    [[nodiscard]] bool set(Name objectPiece, const char *paramName, const char *value, uint32_t occurrence = 0) {
        return root_ != nullptr && qelvo_setValueNameBased(root_, objectPiece, occurrence, paramName, value) == 0;
    }

    // Sets the parameter of the object of exactly that name, appending it
    // when missing. False when there is no such object or the value is too
    // long for an existing parameter.
    [[nodiscard]] bool edit(const char *objectName, const char *paramName, const char *value, uint16_t paramId = 0,
                            uint32_t paramFlag = 0) {
        return root_ != nullptr && qelvo_editNode(root_, objectName, paramName, value, paramId, paramFlag) == 0;
    }

    // Removes obj when it is one of this list's objects.
    [[nodiscard]] bool remove(ObjNode &obj) { return root_ != nullptr && qelvo_delObjPtr(root_, &obj) == 0; }
    using BasicList::remove;

    // Moves the first object of that name from source to the end of this list.
    [[nodiscard]] bool moveFrom(ObjectList &source, const char *name) {
        return root_ != nullptr && source.root_ != nullptr &&
               qelvo_moveObjList(root_, source.root_, name, listType) == 0;
    }

    // Merges source's objects in by name; source keeps its objects.
    void merge(ObjectList &source) {
        if (root_ != nullptr && source.root_ != nullptr) qelvo_mergeObjList(root_, source.root_);
    }

    [[nodiscard]] bool store(const char *path) const { return qelvo_storeLocalDB(root_, path) == 0; }
    // Appends the file's objects; records read before a failure stay.
    [[nodiscard]] bool load(const char *path) { return qelvo_loadLocalDB(root_, path) == 0; }
};

class AttributeList : public BasicList<ObjAttrNode> {
public:
    [[nodiscard]] ObjAttrNode *add(const char *name, const char *webName = nullptr, uint32_t objFlag = 0) {
        return qelvo_addObjAttrList(root_, name, webName, objFlag);
    }
    [[nodiscard]] static ParamAttrNode *addParam(ObjAttrNode &obj, const char *name, const char *profile,
                                                 const char *webName, const char *validVal, const char *value,
                                                 int32_t minVal = 0, int32_t maxVal = 0, int32_t minLen = 0,
                                                 int32_t maxLen = 0, uint32_t flag = 0) {
        return qelvo_addParamAttrList(&obj, name, profile, webName, validVal, value, minVal, maxVal, minLen, maxLen,
                                      flag);
    }
};

class AcsList : public BasicList<AcsObjNode> {
public:
    [[nodiscard]] AcsObjNode *add(const char *name, int32_t objOper = 0, uint32_t objFlag = 0) {
        return qelvo_addAcsObjList(root_, name, objOper, objFlag);
    }
    [[nodiscard]] static AcsParamNode *addParam(AcsObjNode &obj, const char *name, const char *accessList = nullptr,
                                                uint32_t flag = 0) {
        return qelvo_addAcsParamList(&obj, name, accessList, flag);
    }
};

// A parameter-only list: a root ParamNode heading ParamNode records.
class ParamList : public OwnedRoot<ParamNode> {
public:
    RecordView<ParamNode> entries() const { return records(); }
    bool empty() const { return entries().empty(); }

    [[nodiscard]] ParamNode *add(const char *name, const char *value, uint16_t paramId = 0, uint32_t paramFlag = 0) {
        return qelvo_paramListOnly(root_, name, paramId, value, paramFlag);
    }
    // Appends copies of all of other's parameters.
    void copyAll(const ParamList &other) {
        if (root_ != nullptr && other.root_ != nullptr) qelvo_copyParamList(root_, other.root_);
    }
    void print() const {
        if (root_ != nullptr) qelvo_printParamList(root_);
    }
};

// ---- What the database file can carry ---------------------------------------

// The texts of an object list that the file stores.
enum class Field { kObjectName, kParamName, kValue };

// Why text cannot be that field of a list that the file stores and loads
// back as it is, or null when it can: names and values fit their record
// fields, every entry is one line, and a parameter name reads back as a
// parameter. The library refuses the same texts (its appends the long ones,
// its store the others) but exports no check, so this is the one copy.
constexpr const char *unstorable(Field field, std::string_view text) noexcept {
    static_assert(QELVO_NAME_SIZE == 256 && QELVO_VALUE_SIZE == 128, "the messages name the limits");
    const bool name = field != Field::kValue, param = field == Field::kParamName;
    if (param && text.empty()) return "is empty";
    if (text.size() >= (name ? QELVO_NAME_SIZE : QELVO_VALUE_SIZE))
        return name ? "is longer than 255 bytes" : "is longer than 127 bytes";
    if (param && text.find('=') != std::string_view::npos) return "contains '=', which the file cannot carry";
    if (param && text == "Object") return "is 'Object', which the file cannot carry";
    if (text.find('\0') != std::string_view::npos) return "contains a NUL byte";
    if (text.find('\n') != std::string_view::npos) return "contains a newline, which the file cannot carry";
    return nullptr;
}

constexpr bool storable(Field field, std::string_view text) noexcept { return unstorable(field, text) == nullptr; }

// The library's hash of a name (FNV-1a, 32 bits: its loader's set of a wide
// object's parameter names, the temporaries' names), for a program that
// indexes names as the library does.
constexpr uint32_t nameHash(std::string_view name) noexcept {
    uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// The first text of a list, in the file's order, that the file cannot
// carry: the object, the parameter (null for the object's name), the field
// and unstorable()'s reason.
struct Unstorable {
    ObjNode *obj;
    ParamNode *param;
    Field field;
    const char *problem;
};

inline std::optional<Unstorable> firstUnstorable(const ObjectList &list) noexcept {
    for (ObjNode &obj : list.objects()) {
        if (const char *problem = unstorable(Field::kObjectName, text(obj.name)))
            return Unstorable{&obj, nullptr, Field::kObjectName, problem};
        for (ParamNode &param : params(obj)) {
            if (const char *problem = unstorable(Field::kParamName, text(param.name)))
                return Unstorable{&obj, &param, Field::kParamName, problem};
            if (const char *problem = unstorable(Field::kValue, text(param.value)))
                return Unstorable{&obj, &param, Field::kValue, problem};
        }
    }
    return std::nullopt;
}

// ---- What changed between two lists -------------------------------------------

// One difference between an old and a new version of an object list, as
// the records of the two lists (valid while the comparison runs). An object
// that went (or came) is reported whole: its own change, then each of its
// parameters' as removed (or added). occurrence counts the objects of that
// name in the list that holds obj (1 for the first).
struct Change {
    enum Kind { kObjectRemoved, kObjectAdded, kParamRemoved, kParamAdded, kParamChanged } kind;
    ObjNode *obj;  // the object, in the list that holds it (before, or after when added)
    uint32_t occurrence;
    const ParamNode *was;  // the parameter before (removed or changed), else null
    const ParamNode *now;  // the parameter after (added or changed), else null

    std::string_view object() const { return text(obj->name); }
    // The parameter's name, its old and new value; empty where they do not apply.
    std::string_view param() const {
        const ParamNode *p = was != nullptr ? was : now;
        return p != nullptr ? text(p->name) : std::string_view();
    }
    std::string_view before() const { return was != nullptr ? text(was->value) : std::string_view(); }
    std::string_view after() const { return now != nullptr ? text(now->value) : std::string_view(); }
};

namespace detail {

// An exact set of names: open addressing, never more than half full, whose
// entries a new round empties all at once. It keeps no copy of a name: an
// entry knows where its name is as a number that the caller's base turns
// into the address (0 and the address itself, or a buffer that may move and
// an offset into it). Memory through the library's allocator.
class NameTable {
public:
    struct Entry {
        uint32_t round, hash;
        uintptr_t key;  // the name is at base + key
        std::size_t length;
        uint32_t counts[2];  // the caller's, 0 in a new entry
        void *links[2];      // the caller's, null in a new entry
    };

    NameTable() = default;
    ~NameTable() { qelvo_free(entries_, "qelvo.hpp", __LINE__); }
    NameTable(const NameTable &) = delete;
    NameTable &operator=(const NameTable &) = delete;

    // Room for names in all (this round's included) and, when it grows,
    // extraBytes of the caller's (extra()); false when memory ran out, or
    // past 2^24 names, which no 32-bit heap holds anyway.
    bool reserve(std::size_t names, std::size_t extraBytes = 0) noexcept {
        if (names <= capacity_ / 2) return true;
        if (names > kMostNames || extraBytes > UINT32_MAX / 2) return false;
        std::size_t capacity = 8;
        while (capacity / 2 < names) capacity *= 2;
        auto *entries = static_cast<Entry *>(
            qelvo_calloc(1, static_cast<uint32_t>(capacity * sizeof(Entry) + extraBytes), "qelvo.hpp", __LINE__));
        if (entries == nullptr) return false;
        for (std::size_t i = 0; i < capacity_; ++i) {
            if (entries_[i].round != round_) continue;
            std::size_t at = entries_[i].hash;
            while (entries[at & (capacity - 1)].round == round_) ++at;
            entries[at & (capacity - 1)] = entries_[i];
        }
        qelvo_free(entries_, "qelvo.hpp", __LINE__);
        entries_ = entries;
        capacity_ = capacity;
        return true;
    }
    void *extra() const noexcept { return entries_ + capacity_; }

    // Empties the set; its room stays.
    void clear() noexcept {
        used_ = 0;
        if (++round_ != 0) return;
        // A wrapped round could meet an entry of its own number.
        memset(static_cast<void *>(entries_), 0, capacity_ * sizeof(Entry));
        round_ = 1;
    }

    // The entry of name, whose stored names lie at base + their keys; a new
    // one holding key when there was none (size() then grows). Needs room
    // for one more name (reserve).
    Entry &find(std::string_view name, uintptr_t base, uintptr_t key) noexcept {
        const uint32_t hash = nameHash(name);
        for (std::size_t at = hash;; ++at) {
            Entry &entry = entries_[at & (capacity_ - 1)];
            if (entry.round != round_) {
                entry = Entry{round_, hash, key, name.size(), {}, {}};
                ++used_;
                return entry;
            }
            if (entry.hash == hash &&
                name == std::string_view(reinterpret_cast<const char *>(base + entry.key), entry.length))
                return entry;
        }
    }

    std::size_t size() const noexcept { return used_; }

private:
    static constexpr std::size_t kMostNames = std::size_t{1} << 24;

    Entry *entries_ = nullptr;
    std::size_t capacity_ = 0, used_ = 0;
    uint32_t round_ = 1;  // round 0 is the fill of a new table
};

// Pairs the k-th record of a name in one walk with the k-th of that name in
// another, in time linear in both: the new walk's records are chained by
// name in list order, each old record takes the first untaken of its name.
// Its memory is taken once, for the largest walks it will see, so that a
// comparison that has started never fails. Records are known by their link;
// every name field leads its record and holds QELVO_NAME_SIZE bytes.
class Pairing {
public:
    // Room for walks of up to oldCount and newCount records; false when
    // memory ran out.
    bool reserve(std::size_t oldCount, std::size_t newCount) noexcept {
        // Past 2^24 names the table refuses before the bytes could wrap.
        if (!names_.reserve(oldCount + newCount, newCount * sizeof(Record))) return false;
        records_ = static_cast<Record *>(names_.extra());
        return true;
    }

    // Starts a pairing: the new walk's records hanging from head (null:
    // none), whose links lie linkAt bytes into them.
    void index(ListLink *head, std::size_t linkAt) noexcept {
        names_.clear();
        linkAt_ = linkAt;
        end_ = records_;
        for (ListLink *at = head != nullptr ? head->next : nullptr; at != head; at = at->next) {
            NameTable::Entry &name = find(at);
            *end_ = Record{at, nullptr, ++name.counts[kNew]};
            if (name.links[kFirst] == nullptr) name.links[kFirst] = end_;
            else static_cast<Record *>(name.links[kLast])->next = end_;
            name.links[kLast] = end_++;
        }
    }

    // The new record paired with the old record link (null: none); *occurrence
    // receives the old record's.
    ListLink *take(ListLink *link, uint32_t *occurrence) noexcept {
        NameTable::Entry &name = find(link);
        *occurrence = ++name.counts[kOld];
        auto *record = static_cast<Record *>(name.links[kFirst]);
        if (record == nullptr) return nullptr;
        name.links[kFirst] = record->next;
        return std::exchange(record->link, nullptr);
    }

    // Calls fn(link, occurrence) for each new record left untaken.
    template <class F>
    void eachUntaken(F &&fn) const noexcept {
        for (const Record *record = records_; record != end_; ++record)
            if (record->link != nullptr) fn(record->link, record->occurrence);
    }

private:
    enum { kOld = 0, kNew = 1, kFirst = 0, kLast = 1 };  // counts[] and links[] of a name
    struct Record {
        ListLink *link;  // null once taken
        Record *next;    // the next new record of the same name
        uint32_t occurrence;
    };

    NameTable::Entry &find(ListLink *link) noexcept {
        const char *name = reinterpret_cast<const char *>(link) - linkAt_;
        return names_.find(std::string_view(name, strnlen(name, QELVO_NAME_SIZE)), 0,
                           reinterpret_cast<uintptr_t>(name));
    }

    NameTable names_;
    Record *records_ = nullptr, *end_ = nullptr;
    std::size_t linkAt_ = 0;
};
static_assert(offsetof(ObjNode, name) == 0 && offsetof(ParamNode, name) == 0, "the pairing reads names before links");

}  // namespace detail

// Calls fn(const Change &) once for each difference between the lists
// before and after: the k-th object of a name in before is compared with the
// k-th of that name in after, and likewise the parameters of such a pair.
// Reports first what became of before's objects, in its order (a parameter
// removed or changed, then those added), then after's objects that are new.
// Linear in the two sizes. False, having reported nothing, when memory for
// the index ran out.
template <class F>
[[nodiscard]] bool diff(const ObjectList &before, const ObjectList &after, F &&fn) noexcept {
    const auto report = [&fn](Change::Kind kind, ObjNode &obj, uint32_t occurrence, const ParamNode *was,
                              const ParamNode *now) {
        fn(Change{kind, &obj, occurrence, was, now});
    };
    // obj and its parameters, removed or added.
    const auto whole = [&fn](bool removed, ObjNode &obj, uint32_t occurrence) {
        Change c{removed ? Change::kObjectRemoved : Change::kObjectAdded, &obj, occurrence, nullptr, nullptr};
        fn(c);
        c.kind = removed ? Change::kParamRemoved : Change::kParamAdded;
        for (ParamNode &param : params(obj)) {
            (removed ? c.was : c.now) = &param;
            fn(c);
        }
    };
    // Each list's objects, and the most parameters an object has.
    std::size_t objectCounts[2] = {}, most = 0;
    const ObjectList *lists[2] = {&before, &after};
    for (int i = 0; i < 2; ++i)
        for (ObjNode &obj : lists[i]->objects()) {
            ++objectCounts[i];
            const std::size_t n = params(obj).size();
            most = n > most ? n : most;
        }
    detail::Pairing objects, parameters;
    if (!objects.reserve(objectCounts[0], objectCounts[1]) || !parameters.reserve(most, most)) return false;
    uint32_t occurrence = 0, unused = 0;
    objects.index(after.root() != nullptr ? &after.root()->link : nullptr, offsetof(ObjNode, link));
    for (ObjNode &obj : before.objects()) {
        ListLink *match = objects.take(&obj.link, &occurrence);
        if (match == nullptr) {
            whole(true, obj, occurrence);
            continue;
        }
        parameters.index(&recordOf<ObjNode>(*match).paramList, offsetof(ParamNode, link));
        for (ParamNode &was : params(obj)) {
            ListLink *paired = parameters.take(&was.link, &unused);
            const ParamNode *now = paired != nullptr ? &recordOf<ParamNode>(*paired) : nullptr;
            if (now == nullptr || strncmp(was.value, now->value, QELVO_VALUE_SIZE) != 0)
                report(now == nullptr ? Change::kParamRemoved : Change::kParamChanged, obj, occurrence, &was, now);
        }
        parameters.eachUntaken([&](ListLink *extra, uint32_t) {
            report(Change::kParamAdded, obj, occurrence, nullptr, &recordOf<ParamNode>(*extra));
        });
    }
    objects.eachUntaken([&](ListLink *extra, uint32_t k) { whole(false, recordOf<ObjNode>(*extra), k); });
    return true;
}

// ---- Writers' lock and locked read-modify-write -----------------------------
//
// Every writer of a local database file holds an exclusive flock(2) on
// "<target>.lock" from before its load until after its store, where <target>
// is the file the store replaces (the path with symbolic links followed).
// Readers take no lock: the store's rename keeps every read whole.
//
// Links are followed as the store follows them: at most 40, and in a sticky
// directory that everyone may write (a /tmp) only a link of this user's or
// of the directory's owner; there a file of another user is not replaced.
//
// Only those who may write the database may open its lock file (flock needs
// no more than a read-only open): the lock file has the database's group and
// read and write bits for exactly the classes (owner, group, other) that hold
// the write bit on the database, whatever the umask (0600 when there is no
// database yet). A lock file that differs is put right by its owner or root
// when they take the lock, and by the writer that created the database once
// it has. Another user's lock file that differs is refused at once
// (kUntrustedLock, owner() names that user), as one made in advance by
// someone who may not write the database would hold writers off; root
// replaces it instead when its owner is neither root nor the database's.
// A writer's own lock file never differs while it holds it, so no held lock
// is replaced. After flock the writer checks that the path still names the
// file it locked, and starts again if not. The lock file must be a regular
// file (nothing else is opened); it is never renamed, and a writer that dies
// releases the lock with its process.
//
//   bool ok = qelvo::update("/etc/agent.db", [](qelvo::ObjectList &db) {
//       return db.edit("Device.ManagementServer.", "PeriodicInformInterval", "300");
//   });

namespace detail {

// Errors of the resolver and the lock beside errno values; negative, so that
// no errno value can be one of them.
constexpr int kNotRegularFile = -1;   // the path names something other than a regular file
constexpr int kUntrustedLink = -2;    // another user's link in a shared directory
constexpr int kUntrustedFile = -3;    // another user's file in a shared directory
constexpr int kUntrustedLock = -4;    // another user's lock file, not what the database gives
constexpr int kLockNameTooLong = -5;  // "<name>.lock" is longer than a file name may be

// The kernel follows this many links in one path, and refuses one more.
constexpr int kMaxLinks = 40;

// The kernel's rule for a sticky directory that everyone may write: a link
// there is followed, and a file there replaced, only when owner (the link's
// or the file's) is this user or the directory's owner. Applied whatever the
// system's setting. dirLength is that of path's directory part, final '/'
// included; path is put back as it was.
inline bool trustedInDirectory(char *path, std::size_t dirLength, uid_t owner) noexcept {
    if (owner == geteuid()) return true;
    // The directory with its final '/', so that a linked directory is followed.
    const char kept = path[dirLength];
    path[dirLength] = '\0';
    struct stat dir;
    const bool found = lstat(dirLength == 0 ? "." : path, &dir) == 0;
    path[dirLength] = kept;
    return found && ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || dir.st_uid == owner);
}

// Follows symbolic links as qelvo_storeLocalDB does (a relative link read
// against the directory holding it, a dangling link naming its target, the
// shared directories' rule) and writes into target the file the store would
// replace; target and link (scratch) hold PATH_MAX bytes each. The library
// keeps its resolver to itself, so agents get this copy. *database receives
// the target's status, st_mode 0 when it does not exist. 0, kNotRegularFile,
// kUntrustedLink or kUntrustedFile (target then names it) or an errno value.
inline int resolveDatabase(const char *path, char *target, char *link, struct stat *database) noexcept {
    if (path == nullptr) return EINVAL;
    if (path[0] == '\0') return ENOENT;
    const std::size_t pathLength = strlen(path);
    if (pathLength >= PATH_MAX) return ENAMETOOLONG;
    memcpy(target, path, pathLength + 1);
    for (int links = 0;; ++links) {
        if (lstat(target, database) != 0) {
            if (errno != ENOENT) return errno;
            database->st_mode = 0;
            return 0;
        }
        const bool regular = S_ISREG(database->st_mode);
        if (!regular && !S_ISLNK(database->st_mode)) return kNotRegularFile;
        // The directory part, up to the last '/' (a loop: the device's tool
        // needs no strrchr of its own).
        std::size_t dirLength = 0;
        for (std::size_t i = 0; target[i] != '\0'; ++i)
            if (target[i] == '/') dirLength = i + 1;
        if (!trustedInDirectory(target, dirLength, database->st_uid)) return regular ? kUntrustedFile : kUntrustedLink;
        if (regular) return 0;
        if (links == kMaxLinks) return ELOOP;
        const ssize_t length = readlink(target, link, PATH_MAX - 1);
        if (length < 0) return errno;
        link[length] = '\0';
        if (link[0] == '/') dirLength = 0;
        if (dirLength + static_cast<std::size_t>(length) >= PATH_MAX) return ENAMETOOLONG;
        memcpy(target + dirLength, link, static_cast<std::size_t>(length) + 1);
    }
}

// resolveDatabase with only the target's permission bits, 0600 when it does
// not exist.
inline int resolveDatabaseTarget(const char *path, char *target, char *link, mode_t *mode) noexcept {
    struct stat database;
    const int failed = resolveDatabase(path, target, link, &database);
    if (failed == 0) *mode = database.st_mode == 0 ? 0600 : database.st_mode & 0777;
    return failed;
}

// The lock file's permission bits for a database of databaseMode: read and
// write for each class that may write the database, nothing for the others.
constexpr mode_t lockFileMode(mode_t databaseMode) noexcept {
    const mode_t write = databaseMode & 0222;
    return write | write << 1;  // each class's write bit, and its read bit beside it
}

// What a writer does with the lock file it finds.
enum class LockAction { kUse, kPutRight, kReplace, kRefuse };

// lock and database: their status (database.st_mode 0: missing). A lock
// file is right with the database's mode (lockFileMode) and, where it grants
// the group and not everyone, the database's group. A right one is used when
// any writer of the database may own it: root, the database's owner, a
// member of the group it grants (only one may give a file that group), anyone
// where the database grants others or is missing. One that is not is put
// right by its owner, or by root when its owner may be a writer; root
// replaces any other, and other writers refuse it.
inline LockAction judgeLock(const struct stat &lock, const struct stat &database, uid_t euid) noexcept {
    const bool missing = database.st_mode == 0;
    const mode_t want = missing ? 0600 : lockFileMode(database.st_mode);
    const bool groupGiven = !missing && (want & 0070) != 0;
    const bool groupRight = !groupGiven || (want & 0007) != 0 || lock.st_gid == database.st_gid;
    const bool ownerMayWrite = missing || lock.st_uid == 0 || lock.st_uid == database.st_uid || (want & 0007) != 0 ||
                               (groupGiven && lock.st_gid == database.st_gid);
    if ((lock.st_mode & 07777) == want && groupRight && ownerMayWrite) return LockAction::kUse;
    if (lock.st_uid == euid || (euid == 0 && ownerMayWrite)) return LockAction::kPutRight;
    return euid == 0 ? LockAction::kReplace : LockAction::kRefuse;
}

// Gives the open lock file fd the group and mode that judgeLock wants; a
// step this writer may not take is left out.
inline void putLockRight(int fd, const struct stat &database) noexcept {
    const bool missing = database.st_mode == 0;
    if (!missing) static_cast<void>(fchown(fd, static_cast<uid_t>(-1), database.st_gid));
    static_cast<void>(fchmod(fd, missing ? 0600 : lockFileMode(database.st_mode)));
}

// Called, when set, after each flock the lock takes and before it checks
// the path: where a test replaces the lock file under a writer.
inline void (*afterFlock)(const char *lockPath) = nullptr;

// True once the monotonic clock has reached deadline.
inline bool reached(const timespec &deadline) noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

}  // namespace detail

// The writers' lock of one local database file. Move-only.
class WriterLock {
public:
    // Takes the lock, waiting up to waitSeconds for another writer (0: one try).
    explicit WriterLock(const char *databasePath, unsigned waitSeconds = 10) noexcept {
        error_ = acquire(databasePath, waitSeconds);
    }
    // Releases the lock (closes the descriptor); the lock file stays.
    ~WriterLock() { release(); }
    WriterLock(WriterLock &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)),
          error_(std::exchange(other.error_, EBADF)),
          owner_(other.owner_),
          path_(std::exchange(other.path_, nullptr)) {}
    WriterLock &operator=(WriterLock &&other) noexcept {
        if (this != &other) {
            release();
            fd_ = std::exchange(other.fd_, -1);
            error_ = std::exchange(other.error_, EBADF);
            owner_ = other.owner_;
            path_ = std::exchange(other.path_, nullptr);
        }
        return *this;
    }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

    bool held() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return held(); }
    // 0 when held; EWOULDBLOCK when another writer kept the lock past the
    // wait; refused at once, path() naming the file at fault:
    // kNotRegularFile when the database or its lock file is something other
    // than a regular file, kUntrustedLink or kUntrustedFile when the
    // shared directories' rule refuses a link or the database,
    // kUntrustedLock when another user's lock file is not what the database
    // gives (owner() is that user), kLockNameTooLong when the database's
    // name leaves no room for ".lock"; else the errno of the step that
    // failed (resolving the path, creating or opening the lock file). EBADF
    // after a move.
    int error() const noexcept { return error_; }
    static constexpr int kNotRegularFile = detail::kNotRegularFile;
    static constexpr int kUntrustedLink = detail::kUntrustedLink;
    static constexpr int kUntrustedFile = detail::kUntrustedFile;
    static constexpr int kUntrustedLock = detail::kUntrustedLock;
    static constexpr int kLockNameTooLong = detail::kLockNameTooLong;
    // The owner of the lock file refused with kUntrustedLock.
    uid_t owner() const noexcept { return owner_; }
    // The lock file's path (or the database's, or the refused link's);
    // "" when the path could not be resolved.
    const char *path() const noexcept { return path_ != nullptr ? path_ : ""; }
    // What error() stands for: one of the texts below or the C library's.
    const char *reason() const noexcept { return reasonOf(error_); }
    static const char *reasonOf(int error) noexcept {
        switch (error) {
            case kNotRegularFile: return "not a regular file";
            case kUntrustedLink: return "another user's link in a sticky directory";
            case kUntrustedFile: return "another user's file in a sticky directory";
            case kUntrustedLock: return "another user's lock file, wrong group or mode";
            case kLockNameTooLong: return "name too long for NAME.lock";
            default: return strerror(error);
        }
    }

    // Brings the lock file in line with the database after a store that
    // created it, where this writer may (it owns the lock file, or is root).
    void followDatabase() const noexcept {
        if (fd_ < 0) return;
        const std::size_t length = strlen(path_) - (sizeof kSuffix - 1);
        path_[length] = '\0';
        struct stat database;
        const bool found = lstat(path_, &database) == 0 && S_ISREG(database.st_mode);
        path_[length] = '.';
        if (found) detail::putLockRight(fd_, database);
    }

private:
    static constexpr char kSuffix[] = ".lock";

    int acquire(const char *databasePath, unsigned waitSeconds) noexcept {
        // Path buffers from the heap rather than a caller's stack: the lock
        // file's path, then the resolver's scratch for a link.
        path_ = static_cast<char *>(qelvo_malloc(PATH_MAX + sizeof kSuffix + PATH_MAX));
        struct stat database;
        const int failed = path_ == nullptr ? ENOMEM
                                            : detail::resolveDatabase(databasePath, path_,
                                                                      path_ + PATH_MAX + sizeof kSuffix, &database);
        if (failed < 0) return failed;
        if (failed != 0) {
            qelvo_free(path_, "qelvo.hpp", __LINE__);
            path_ = nullptr;
            return failed;
        }
        memcpy(path_ + strlen(path_), kSuffix, sizeof kSuffix);
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // Saturates: a 32-bit time_t cannot take every wait.
        const unsigned long long room =
            static_cast<unsigned long long>(std::numeric_limits<time_t>::max() - deadline.tv_sec);
        deadline.tv_sec += static_cast<time_t>(waitSeconds < room ? waitSeconds : room);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int opened = openLockFile(database);
            if (opened == ENOENT) continue;  // removed or replaced meanwhile: once more
            if (opened != 0) return opened;
            const int locked = lockUntil(deadline);
            if (locked != ENOENT) return locked;
        }
        return ENOENT;
    }

    // Opens the lock file, creating it when missing, or judges the one that
    // is there before opening it. ENOENT when it went or changed meanwhile.
    int openLockFile(const struct stat &database) noexcept {
        // Reading is enough for flock. O_NONBLOCK keeps a FIFO that took the
        // name from holding the open for ever, O_NOCTTY a terminal from
        // becoming the caller's, and O_NOFOLLOW a planted link from creating
        // a file elsewhere.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        struct stat found;
        if (lstat(path_, &found) != 0) {
            // The database's own name passed its lstat: the suffix is too much.
            if (errno == ENAMETOOLONG) return kLockNameTooLong;
            if (errno != ENOENT) return errno;
            fd_ = open(path_, flags | O_CREAT | O_EXCL, 0600);
            if (fd_ < 0) return errno == EEXIST ? ENOENT : errno;
            // The umask must not narrow it.
            detail::putLockRight(fd_, database);
            return 0;
        }
        // A device or a FIFO is not opened at all.
        if (!S_ISREG(found.st_mode)) return kNotRegularFile;
        const detail::LockAction action = detail::judgeLock(found, database, geteuid());
        if (action == detail::LockAction::kRefuse) {
            owner_ = found.st_uid;
            return kUntrustedLock;
        }
        if (action == detail::LockAction::kReplace) return unlink(path_) == 0 || errno == ENOENT ? ENOENT : errno;
        fd_ = open(path_, flags);
        if (fd_ < 0) return errno == ELOOP || errno == ENXIO ? kNotRegularFile : errno;
        if (!samePlace(found)) return ENOENT;
        if (action == detail::LockAction::kPutRight) detail::putLockRight(fd_, database);
        return 0;
    }

    // Whether the open lock file is the one seen as seen; closes it if not.
    bool samePlace(const struct stat &seen) noexcept {
        struct stat st;
        if (fstat(fd_, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino) return true;
        close(fd_);
        fd_ = -1;
        return false;
    }

    // flock cannot time out, so waiting polls with growing pauses. ENOENT
    // when the path names another file once locked: a writer holding the
    // old one is no writer of this lock.
    int lockUntil(const timespec &deadline) noexcept {
        long pauseNs = 1000000;
        for (;;) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                if (detail::afterFlock != nullptr) detail::afterFlock(path_);
                struct stat now;
                if (lstat(path_, &now) != 0) now.st_dev = now.st_ino = 0;  // no file has both
                return samePlace(now) ? 0 : ENOENT;
            }
            const int failed = errno;
            if (failed == EINTR) continue;
            if (failed != EWOULDBLOCK || detail::reached(deadline)) {
                close(fd_);
                fd_ = -1;
                return failed;
            }
            timespec pause{0, pauseNs};
            nanosleep(&pause, nullptr);
            if (pauseNs < 16000000) pauseNs *= 2;
        }
    }

    void release() noexcept {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (path_ != nullptr) qelvo_free(path_, "qelvo.hpp", __LINE__);
        path_ = nullptr;
    }

    int fd_ = -1;
    int error_ = 0;
    uid_t owner_ = 0;
    char *path_ = nullptr;
};

// Whether a writer of the database at path starts from an empty list: the
// file path resolves to does not exist. A dangling link is missing, and the
// store creates its target through it (the link stays a link). The one rule
// of qelvo::update, the qelvo tool and the Lua module.
inline bool databaseMissing(const char *path) noexcept {
#ifdef O_PATH
    // Resolves the path as stat would, without opening the file for reading
    // (a FIFO or a device is left alone), through calls a writer makes anyway.
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == ENOENT;
#else
    struct stat st;
    return stat(path, &st) != 0 && errno == ENOENT;
#endif
}

namespace detail {

// Where a locked read-modify-write ended; lockError and lockOwner are the
// lock's error() and owner().
struct UpdateOutcome {
    enum Step { kStored, kLock, kMemory, kLoad, kChange, kStore } step;
    int lockError;
    uid_t lockOwner = 0;
};

// lockPath, when given, holds PATH_MAX + 8 bytes and receives the lock's
// path() when the lock fails.
template <class F>
UpdateOutcome updateSteps(const char *path, unsigned waitSeconds, F &&change, char *lockPath = nullptr) {
    WriterLock lock(path, waitSeconds);
    if (!lock) {
        if (lockPath != nullptr) memcpy(lockPath, lock.path(), strlen(lock.path()) + 1);
        return {UpdateOutcome::kLock, lock.error(), lock.owner()};
    }
    ObjectList list;
    if (!list) return {UpdateOutcome::kMemory, 0};
    if (!databaseMissing(path) && !list.load(path)) return {UpdateOutcome::kLoad, 0};
    if (!static_cast<bool>(std::forward<F>(change)(list))) return {UpdateOutcome::kChange, 0};
    if (!list.store(path)) return {UpdateOutcome::kStore, 0};
    lock.followDatabase();
    return {UpdateOutcome::kStored, 0};
}

}  // namespace detail

// Locked read-modify-write of the database at path: takes the writers' lock
// (waiting up to waitSeconds), loads the file (a missing one is an empty
// list), calls change(ObjectList &) and stores only when it returned true.
// True only when it stored; false, having written nothing, when the lock, the
// load, change or the store failed.
template <class F>
bool update(const char *path, unsigned waitSeconds, F &&change) {
    return detail::updateSteps(path, waitSeconds, std::forward<F>(change)).step == detail::UpdateOutcome::kStored;
}

template <class F>
bool update(const char *path, F &&change) {
    return update(path, 10u, std::forward<F>(change));
}

// ---- Watching a database file for changes -----------------------------------
#ifdef __linux__

// Watches one local database file and reports what changed, parameter by
// parameter, through qelvo::diff. The path is resolved once, as the store
// resolves it, and the directory of the file it names is watched with
// inotify: a store's rename, a foreign writer's close after writing in
// place, a removal (the file reads as an empty list) and a re-creation are
// all seen; a lost event queue means a reload and a comparison. Events are
// only hints: each look loads whatever the file is then and compares it with
// the version last reported, so several replacements between two looks come
// as one set of changes from that version to the newest (versions in between
// are folded), and one with the same content reports nothing. A version that
// does not load is reported as such and the last good one kept.
//
// No thread, no signal handler, nothing global: fd() goes into the caller's
// poll loop, changes() takes a look once it is readable, wait() blocks.
//
//   qelvo::Watch watch("/etc/agent.db");
//   for (;;) watch.wait(-1, [](const qelvo::Change &c) { ... });
class Watch {
public:
    enum Status {
        kNone,       // nothing changed (or no event yet)
        kChanged,    // the changes were reported; they are the view now
        kNotLoaded,  // the file's new version does not load; the view stays
        kGone,       // the directory went away: the watch has ended
        kNoMemory,   // no memory to load or compare; the next look tries again
        kFailed      // the watch could not be set up or read: error() says why
    };
    // Stand-ins for the calls a test takes over: reading the event queue
    // and loading a version.
    struct Seams {
        ssize_t (*readEvents)(int fd, void *buffer, std::size_t size);
        bool (*load)(ObjectList &list, const char *path);
    };

    // Resolves path, watches its directory and loads the current version as
    // the view (none, or one that does not load: an empty view, and the first
    // look reloads).
    explicit Watch(const char *path, const Seams *seams = nullptr) noexcept
        : seams_(seams != nullptr ? *seams : Seams{readEvents, loadList}) {
        error_ = start(path);
        if (error_ == 0 && !load(view_)) {
            view_ = ObjectList();
            stale_ = true;
        }
        if (error_ == 0 && !view_) error_ = ENOMEM;
    }
    ~Watch() { stop(); }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    // 0 while watching; else the errno of the step that failed (resolving
    // the path, setting up the watch), ENOMEM, or ENOENT once the directory
    // went away.
    int error() const noexcept { return error_; }
    explicit operator bool() const noexcept { return error_ == 0; }
    // Readable when there is something to look at; -1 when not watching.
    int fd() const noexcept { return fd_; }
    // The file the watch follows, with links resolved ("" when none).
    const char *path() const noexcept { return target_ != nullptr ? target_ : ""; }
    // The version last reported (or loaded at the start).
    const ObjectList &view() const noexcept { return view_; }

    // Takes in what the queue holds, without blocking; when the file may
    // have changed, loads it and calls fn(const Change &) for each change
    // since the view, which becomes the new version.
    template <class F>
    Status changes(F &&fn) noexcept {
        if (gone_) return kGone;
        if (error_ != 0) return kFailed;
        const Status drained = drain();
        if (drained != kNone) return drained;
        if (!stale_) return kNone;
        ObjectList fresh;
        if (!fresh) return kNoMemory;
        if (!load(fresh)) {
            stale_ = false;  // the next event tries again
            return kNotLoaded;
        }
        bool any = false;
        if (!diff(view_, fresh, [&](const Change &c) {
                any = true;
                fn(c);
            }))
            return kNoMemory;
        stale_ = false;
        view_ = std::move(fresh);
        return any ? kChanged : kNone;
    }

    // changes(), waiting up to timeoutMs (negative: no limit) for something
    // other than kNone. kNone once the time has passed, or when a signal
    // interrupted the wait (errno EINTR).
    template <class F>
    Status wait(int timeoutMs, F &&fn) noexcept {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        for (;;) {
            const Status status = changes(fn);
            if (status != kNone) return status;
            int left = timeoutMs < 0 ? -1 : 0;
            if (timeoutMs >= 0 && !detail::reached(deadline)) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                left = static_cast<int>((deadline.tv_sec - now.tv_sec) * 1000 +
                                        (deadline.tv_nsec - now.tv_nsec) / 1000000) +
                       1;
            }
            if (timeoutMs >= 0 && left <= 0) return kNone;
            pollfd ready{fd_, POLLIN, 0};
            const int got = poll(&ready, 1, left);
            if (got < 0 && errno == EINTR) return kNone;
            if (got < 0) {
                error_ = errno;
                return kFailed;
            }
        }
    }

private:
    static constexpr uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
    // A store's rename, a writer's close, a removal or a rename away.
    static constexpr uint32_t kFileEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;

    static ssize_t readEvents(int fd, void *buffer, std::size_t size) { return read(fd, buffer, size); }
    static bool loadList(ObjectList &list, const char *path) { return list.load(path); }

    int start(const char *path) noexcept {
        target_ = static_cast<char *>(qelvo_malloc(2 * PATH_MAX));
        if (target_ == nullptr) return ENOMEM;
        mode_t mode = 0;
        int failed = detail::resolveDatabaseTarget(path, target_, target_ + PATH_MAX, &mode);
        if (failed == detail::kNotRegularFile) failed = EINVAL;
        if (failed != 0) return failed;
        // The directory, in the second half; the name stays in the first.
        const char *slash = strrchr(target_, '/');
        char *dir = target_ + PATH_MAX;
        const std::size_t length = slash == nullptr   ? 0
                                   : slash == target_ ? 1
                                                      : static_cast<std::size_t>(slash - target_);
        memcpy(dir, length == 0 ? "." : target_, length == 0 ? 1 : length);
        dir[length == 0 ? 1 : length] = '\0';
        name_ = slash == nullptr ? target_ : slash + 1;
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return errno;
        if (inotify_add_watch(fd_, dir, kFileEvents | kDirectoryGone | IN_ONLYDIR | IN_EXCL_UNLINK) < 0) return errno;
        return 0;
    }

    void stop() noexcept {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        qelvo_free(target_, "qelvo.hpp", __LINE__);
        target_ = nullptr;
    }

    // A missing file is an empty list.
    bool load(ObjectList &list) noexcept {
        if (!list) return false;
        struct stat st;
        if (stat(target_, &st) != 0 && errno == ENOENT) return true;
        return seams_.load(list, target_);
    }

    // Reads the whole queue; marks the view stale when an event concerns the
    // file (or some were lost).
    Status drain() noexcept {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = seams_.readEvents(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return kNone;
            if (got <= 0) {
                error_ = got == 0 ? EIO : errno;
                return kFailed;
            }
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & kDirectoryGone) != 0) {
                    error_ = ENOENT;
                    gone_ = true;
                    return kGone;
                }
                if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                    ((event->mask & kFileEvents) != 0 && event->len > 0 && strcmp(event->name, name_) == 0))
                    stale_ = true;
            }
        }
    }

    Seams seams_;
    ObjectList view_;
    char *target_ = nullptr;  // the file, then its directory, PATH_MAX bytes each
    const char *name_ = nullptr;
    int fd_ = -1, error_ = 0;
    bool stale_ = false, gone_ = false;
};

#endif

}  // namespace qelvo

#endif  // C++17 or later
#endif
