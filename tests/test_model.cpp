// Long seeded random sequences of calls on lists of all three families, each
// step checked against a plain model of what the calls should do: every
// record, field and order, the results, the reports, and the heap.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "qelvo_test.h"

namespace {

// Lists are kept small so that long runs stay quick; growth beyond these is
// turned into a deletion.
constexpr size_t kMaxObjects = 12, kMaxParams = 8, kMaxOnly = 16;

using namespace qt::model;
using qt::records;

// Turns the text from differs() into a GoogleTest result: an empty text means the list and the
// model agree, anything else becomes the failure message. The label goes into differs() along with
// the two lists.
template <class Root, class List>
::testing::AssertionResult same(const Root &root, const List &model, const std::string &label) {
    const std::string difference = differs(root.get(), model, label);
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

// ---- Listtype words by the family they select --------------------------------------

const uint32_t kObjKinds[] = {0x001, 0x002, 0x004, 0x040, 0x100, 0x147, 0x00C, 0x01C, 0x003, 0xFFFFFFFFu};
// 0x018 also carries 0x010, the bit shared by the words of kAcsKinds, and still stands here: with
// both bits set a word selects attributes. In the same way 0x00C and 0x01C stand among the object
// words because of their 0x004.
const uint32_t kAttrKinds[] = {0x008, 0x018, 0x808, 0x028};
const uint32_t kAcsKinds[] = {0x010, 0x810, 0x030};
// Words for which the test "type & selects" gives zero in each family. The model then leaves its
// list alone, so a library call that touches the list shows up in check().
const uint32_t kNoKind[] = {0, 0x020, 0x080, 0x200, 0x80000000u};

// ---- The run ---------------------------------------------------------------------------

class ModelRun {
public:
    // The seed is the only source of random choices, so running the same program with the seed
    // from a failure message repeats the same calls.
    explicit ModelRun(uint32_t seed) : rng_(seed) {}
    ModelRun(const ModelRun &) = delete;
    ModelRun &operator=(const ModelRun &) = delete;

    // One random call on library and model, with its immediate results checked.
    ::testing::AssertionResult step() {
        // Both sides start each step without reports. check() therefore compares just what this
        // one call logged, and a difference points at the last entry of the history.
        qt::clearSyslog();
        model_.reports.clear();
        struct Op {
            unsigned weight;
            ::testing::AssertionResult (ModelRun::*run)();
        };
        // The weights add up to 91, so roll lies in 0..90. Each entry takes as many values as its
        // weight: a roll of 12 is not below 10, becomes 2, and 2 is below 14, so addParam runs. A
        // new operation needs only an entry here, since the total is summed at run time.
        static const Op ops[] = {
            {10, &ModelRun::addObj},     {14, &ModelRun::addParam},    {4, &ModelRun::addOnly},
            {4, &ModelRun::addAttrObj},  {5, &ModelRun::addAttrParam}, {4, &ModelRun::addAcsObj},
            {5, &ModelRun::addAcsParam}, {1, &ModelRun::isEmpty},      {3, &ModelRun::getObjPtr},
            {5, &ModelRun::getValue},    {5, &ModelRun::setValue},     {6, &ModelRun::edit},
            {3, &ModelRun::delCurObj},   {1, &ModelRun::delObj},       {1, &ModelRun::delParam},
            {2, &ModelRun::delObjPtr},   {3, &ModelRun::copyObj},      {2, &ModelRun::copyComplete},
            {1, &ModelRun::copyOnly},    {3, &ModelRun::move},         {3, &ModelRun::merge},
            {2, &ModelRun::store},       {2, &ModelRun::load},         {1, &ModelRun::print},
            {1, &ModelRun::logSettings},
        };
        unsigned total = 0;
        for (const Op &op : ops) total += op.weight;
        unsigned roll = pick(total);
        for (const Op &op : ops) {
            if (roll < op.weight) return (this->*op.run)();
            roll -= op.weight;
        }
        // Not reached in practice, because roll is smaller than the sum of the weights; it gives
        // the function a result on its last path.
        return ::testing::AssertionSuccess();
    }

    // Every list against the model, the reports, the heap.
    ::testing::AssertionResult check(const qt::Heap &heap) {
        // Roots are heap blocks too, so the count starts with them. checkLists() then adds the
        // records of the model, which is why the four calls must come before the comparison with
        // liveBlocks().
        size_t records = kRoots;
        if (auto ok = checkLists("obj", obj_, model_.obj, records); !ok) return ok;
        if (auto ok = checkLists("attr", attr_, model_.attr, records); !ok) return ok;
        if (auto ok = checkLists("acs", acs_, model_.acs, records); !ok) return ok;
        if (auto ok = checkLists("only", only_, model_.only, records); !ok) return ok;
        // The model expects exactly one block for a record. More blocks than records means
        // something was left behind, fewer means something was released that the list should still
        // hold.
        if (heap.liveBlocks() != records)
            return ::testing::AssertionFailure() << heap.liveBlocks() << " blocks live, the lists hold " << records;

        std::vector<std::pair<int, std::string>> reported;
        for (const auto &e : qt::syslogEntries()) reported.emplace_back(e.priority, qt::withoutLine(e.text));
        // Vector equality covers number, order, priority and text, so a report that is missing,
        // doubled or out of order fails as well as one with the wrong wording.
        if (reported != model_.reports) {
            auto out = ::testing::AssertionFailure() << "reports differ:";
            for (const auto &[s, t] : reported) out << "\n  library " << s << " " << t;
            for (const auto &[s, t] : model_.reports) out << "\n  model   " << s << " " << t;
            return out;
        }
        return ::testing::AssertionSuccess();
    }

    std::string history() const {
        std::string out;
        for (const std::string &h : history_) out += "\n  " + h;
        return out;
    }

private:
    using Result = ::testing::AssertionResult;
    // Several functions declare a local variable with the same name inside an if; its scope ends
    // with that if, so a later "return ok()" reaches this function again.
    static Result ok() { return ::testing::AssertionSuccess(); }

    // The records a model list holds, its roots aside.
    template <class O>
    static size_t recordsIn(const O &o) {
        // One for the object itself and one for each parameter: an object with three parameters
        // counts 4.
        return 1 + o.params.size();
    }
    // Lists of parameters alone have no second level. As a plain function this overload is
    // preferred to the template, which would not compile for a type without params.
    static size_t recordsIn(const Param &) { return 1; }

    // The lists of one family against the model; counts their records.
    template <class Record, class List, size_t N>
    static Result checkLists(const char *label, qt::Root<Record> (&lib)[N], const List (&model)[N], size_t &records) {
        for (size_t r = 0; r < N; ++r) {
            // The structure of the library's list is judged first; the comparison of contents
            // follows only if that passes.
            if (auto ok = qt::wellFormed(lib[r]); !ok) return ok;
            if (auto ok = same(lib[r], model[r], label + num(r)); !ok) return ok;
            if (!untouched(lib[r].get()))
                return ::testing::AssertionFailure() << "root " << label << r << " was written";
            // Counts from the model, not from the library's list, so that the heap is measured
            // against what should exist.
            for (const auto &record : model[r]) records += recordsIn(record);
        }
        return ok();
    }

    // One object family as the operations see it: its lists in the model and
    // in the library, the listType words that select it, the bits of
    // listType that do, and the call that grows it.
    template <class List, class Record, size_t N, size_t K>
    struct Family {
        // An instance holds references into the ModelRun that made it and is built afresh for each
        // operation. Index r names the same list in model and lib, which is why both arrays share
        // the size N. The members are filled by position, so their order must match the
        // initializers in objLists(), attrLists() and acsLists().
        const char *label;
        List (&model)[N];
        qt::Root<Record> (&lib)[N];
        const uint32_t (&kinds)[K];
        // Tested with "type & selects". For objects this is a mask, while kind is the word passed
        // when one certain to select the family is needed; for the two other families both are the
        // same constant.
        uint32_t selects;
        uint32_t kind;  // one word that selects it
        Result (ModelRun::*add)();
        static constexpr unsigned roots = N;
        std::string name(size_t r) const { return label + num(r); }
        // Looks the record up in the library's list at each call, so the pointer is good only
        // until that record is deleted. The list must hold more than i records; callers make sure
        // by drawing i from the size of the model's list.
        Record *record(size_t r, size_t i) const { return records<Record>(lib[r]->link)[i]; }
    };

    Family<Objs, ObjNode, kObjRoots, std::size(kObjKinds)> objLists() {
        return {"obj", model_.obj, obj_, kObjKinds, QELVO_OBJ_KIND_MASK, QELVO_OBJ_KIND, &ModelRun::addObj};
    }
    Family<std::vector<AttrObj>, ObjAttrNode, kAttrRoots, std::size(kAttrKinds)> attrLists() {
        return {"attr", model_.attr, attr_, kAttrKinds, QELVO_ATTR_KIND, QELVO_ATTR_KIND, &ModelRun::addAttrObj};
    }
    Family<std::vector<AcsObj>, AcsObjNode, kAcsRoots, std::size(kAcsKinds)> acsLists() {
        return {"acs", model_.acs, acs_, kAcsKinds, QELVO_ACS_KIND, QELVO_ACS_KIND, &ModelRun::addAcsObj};
    }

    // Runs fn on family 0 (objects), 1 (attributes) or 2 (ACS).
    template <class Fn>
    Result inFamily(unsigned family, Fn fn) {
        // A generic fn is compiled once for each family, so its body has to be valid for all three
        // record types even where a branch concerns only one. A number other than 0 or 1 ends at
        // ACS.
        if (family == 0) return fn(objLists());
        if (family == 1) return fn(attrLists());
        return fn(acsLists());
    }

    // A list full enough turns growth into emptying it.
    template <class F>
    Result emptyFull(const F &f, size_t r, uint32_t type) {
        // The type passed in must select the family, because the model's list is cleared without
        // testing it. The root is kept, so the slot stays usable and the block count drops by the
        // records alone.
        note("delObj " + f.name(r) + " (full)");
        qelvo_delObj(f.lib[r], type, QELVO_DEL_KEEP_ROOT);
        f.model[r].clear();
        return ok();
    }

    // A copy that would overfill a list: object lists are emptied, the other
    // families grow instead (which empties one that is full).
    template <class F>
    Result makeRoom(const F &f, size_t r) {
        // The add operation draws its own list, so for attributes and ACS it is not necessarily
        // list r that changes. The step still makes a call, just not the copy.
        return f.kind == QELVO_OBJ_KIND ? shrink(r) : (this->*f.add)();
    }

    // -- Random choices.

    unsigned pick(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(rng_() % n); }
    bool chance(unsigned percent) { return pick(100) < percent; }
    template <class T, size_t N>
    T any(const T (&from)[N]) {
        // Entries are equally likely, so repeating one in the table raises its share.
        return from[pick(N)];
    }
    uint32_t word() {
        // Half of the words are edge values. Callers that need a signed number cast them, so
        // 0x80000000 becomes the smallest int32_t and 0xFFFFFFFF becomes -1.
        static const uint32_t kWords[] = {0, 1, 0x1000, 0x2000, 0x3000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
        return chance(50) ? any(kWords) : static_cast<uint32_t>(rng_());
    }
    uint16_t id() {
        // Seven values for 80% of the identifiers make duplicates common in a list of up to 12
        // objects; without duplicates, occurrences above 0 would hardly ever find anything.
        static const uint16_t kIds[] = {0, 1, 5, 7, 0x7FFF, 0x8000, 0xFFFF};
        return chance(80) ? any(kIds) : static_cast<uint16_t>(rng_());
    }
    // An identifier argument: sometimes 2^16 above a stored one, which matches nothing.
    uint32_t idArgument(uint16_t stored) { return stored + (chance(10) ? 0x10000u : 0u); }
    // For a stored 5 the shifted argument is 65541, whose low 16 bits are 5 again: a comparison
    // that cut the argument to 16 bits would wrongly match. The largest result, 0x1FFFF, fits 32
    // bits easily.
    uint32_t idArgument() { return idArgument(id()); }

    // Arguments that name a parameter the list holds, half of the time.
    struct Target {
        uint32_t oid, paramId;
        std::string piece, paramName;
    };
    Target target(const Objs &list) {
        // Starts with unrelated values, then overwrites them from one object. Initializers in
        // braces run from left to right, which keeps the order of the random draws fixed.
        Target t{idArgument(), idArgument(), piece(list), paramName()};
        if (!list.empty() && chance(50)) {
            const Obj &o = list[pick(static_cast<unsigned>(list.size()))];
            t.oid = idArgument(o.oid);
            const std::string &name = o.name;
            // Both bounds are inclusive, so the piece can be empty or the whole name. For "Dev." a
            // start of 1 leaves lengths 0 to 3, and length 2 gives "ev".
            const unsigned from = pick(static_cast<unsigned>(name.size()) + 1);
            t.piece = name.substr(from, pick(static_cast<unsigned>(name.size() - from) + 1));
            if (!o.params.empty()) {
                // Taken from the same object as oid and piece, so that the two parts of the lookup
                // can succeed together. If the object has no parameters, the random identifier and
                // name stay. The occurrence is drawn separately and may still make the lookup
                // miss.
                const Param &p = o.params[pick(static_cast<unsigned>(o.params.size()))];
                t.paramId = idArgument(p.id);
                t.paramName = p.name;
            }
        }
        return t;
    }
    uint32_t occurrence() {
        // Three of eight entries are 0 and two are 1, the occurrences small lists can satisfy. The
        // last entry lies far beyond a list's size and would wrap to 0 if it were incremented.
        static const uint32_t kOccurrences[] = {0, 0, 0, 1, 1, 2, 3, 0xFFFFFFFFu};
        return any(kOccurrences);
    }

    // Names that collide often, sit at the limits and carry what the file
    // format cannot.
    std::string objName() {
        if (chance(35)) {
            // An empty list yields no name, and the choice falls through to the fixed ones below.
            if (auto name = existingObjName()) return *name;
        }
        if (chance(4)) return "bad\nname";
        // Names come with and without a final dot, so that one is a prefix of the other. The long
        // ones run from 253 to 256 characters, and the 'K' name reaches 253 with its dot included.
        static const std::string kNames[] = {"A",
                                             "A.",
                                             "B",
                                             "B.",
                                             "Dev",
                                             "Dev.",
                                             "x",
                                             "",
                                             "AB",
                                             "Obj=1",
                                             "Device.LAN.",
                                             std::string(253, 'L'),
                                             std::string(254, 'M'),
                                             std::string(255, 'N'),
                                             std::string(252, 'K') + ".",
                                             std::string(256, 'O')};
        return any(kNames);
    }
    // Draws from one of the object lists, not necessarily the one about to be used. Names
    // therefore recur across lists, which gives move and merge equal names to work on.
    std::optional<std::string> existingObjName() {
        const auto &list = model_.obj[pick(kObjRoots)];
        if (list.empty()) return std::nullopt;
        return list[pick(static_cast<unsigned>(list.size()))].name;
    }
    // With an object given, 40% of the results repeat a name it already has, so adding meets
    // duplicates and lookups and edits find a target. Callers without an object pass nothing and
    // get the fixed names.
    std::string paramName(const Obj *in = nullptr) {
        if (in != nullptr && !in->params.empty() && chance(40))
            return in->params[pick(static_cast<unsigned>(in->params.size()))].name;
        // Rarer: names the file cannot carry, so that most lists can be stored.
        static const std::string kUnstorable[] = {"Object", "a=b", "", "n\nl"};
        if (chance(6)) return any(kUnstorable);
        static const std::string kNames[] = {
            "p", "q", "r", "p_1", "ObjectCount", "_", "x_", std::string(255, 'P'), std::string(256, 'Q')};
        return any(kNames);
    }
    Text value(bool mayBeNull = true) {
        if (mayBeNull && chance(10)) return kNull;
        if (chance(3)) return text("l\nf");
        // 127 characters and a terminator fill the 128 bytes that getValue() expects back; 128
        // characters are one too many. "a=b" and "=lead" put the equals sign inside a value.
        static const std::string kValues[] = {
            "", "1", "v", "a=b", "x y", "=lead", std::string(127, 'V'), std::string(128, 'W')};
        return text(any(kValues));
    }
    // A piece of an object name: often a part of a name in the list.
    std::string piece(const Objs &list) {
        // The name is drawn anew here, so the piece need not belong to the object that the other
        // arguments name; target() replaces it when it wants them to agree.
        if (!list.empty() && chance(50)) {
            const std::string &name = list[pick(static_cast<unsigned>(list.size()))].name;
            const unsigned from = pick(static_cast<unsigned>(name.size()) + 1);
            return name.substr(from, pick(static_cast<unsigned>(name.size() - from) + 1));
        }
        static const std::string kPieces[] = {
            "", "A", "B", ".", "Dev", "x", "zz", std::string(255, 'N'), std::string(256, 'N')};
        return any(kPieces);
    }
    // An attribute text of any length, cut by the list.
    Text attrText(size_t capacity) {
        if (chance(15)) return kNull;
        // The lengths straddle the capacity: for 64 they include 63, 64 and 71. The random one
        // reaches 1099, past the largest capacity in use, 1024. One repeated letter fills the
        // text, so a cut shows as a difference in length.
        const size_t lengths[] = {0, 1, 5, capacity - 1, capacity, capacity + 7, pick(1100)};
        return text(std::string(any(lengths), static_cast<char>('a' + pick(26))));
    }
    uint32_t kind(const uint32_t *kinds, size_t count) {
        // Keeps a steady share of calls that must change nothing, whichever family's words were
        // passed.
        if (chance(15)) return any(kNoKind);
        return kinds[pick(static_cast<unsigned>(count))];
    }
    template <size_t N>
    uint32_t kind(const uint32_t (&kinds)[N]) {
        // Takes the count from the array type, so a table can grow without touching its callers.
        return kind(kinds, N);
    }

    void note(const std::string &what) {
        // Operations write their note before they call the library, so the failing call is the
        // last line of the history. Only the latest 16 are kept, which holds memory steady over
        // long runs.
        history_.push_back(what);
        if (history_.size() > 16) history_.pop_front();
    }
    // Texts over 24 characters shrink to their first 20 plus the length: 255 times 'N' shows as 20
    // letters and "..(255)". Newlines become '~' so that each call stays on one line.
    static std::string show(const std::string &s) {
        std::string out = s.size() > 24 ? s.substr(0, 20) + "..(" + num(s.size()) + ")" : s;
        for (char &c : out)
            if (c == '\n') c = '~';
        return "\"" + out + "\"";
    }
    // Null appears without quotes, which tells it from the text "null".
    static std::string show(const Text &t) { return t.null ? "null" : show(t.s); }

    // The library's records at a position of the model's list.
    ObjNode *libObj(size_t r, size_t i) { return records<ObjNode>(obj_[r]->link)[i]; }
    ObjAttrNode *libAttr(size_t r, size_t i) { return records<ObjAttrNode>(attr_[r]->link)[i]; }
    AcsObjNode *libAcs(size_t r, size_t i) { return records<AcsObjNode>(acs_[r]->link)[i]; }

    Result shrink(size_t r) { return emptyFull(objLists(), r, QELVO_OBJ_KIND); }

    // An appended record is the new last one.
    template <class Record>
    static Result appended(const void *got, bool expected, ListLink &head) {
        // head is a reference, so the list is read here, after the append has run, whatever the
        // order in which the caller's arguments were evaluated. If no record is expected, only the
        // null is tested; that the list stayed as it was is left to check().
        if ((got != nullptr) != expected)
            return ::testing::AssertionFailure()
                   << "append returned " << got << ", expected " << (expected ? "a record" : "null");
        if (expected && got != records<Record>(head).back())
            return ::testing::AssertionFailure() << "append did not return the new last record";
        return ok();
    }

    // -- The operations.

    Result addObj() {
        const size_t r = pick(kObjRoots);
        if (model_.obj[r].size() >= kMaxObjects) return shrink(r);
        const Text name = chance(3) ? kNull : text(objName());
        const uint16_t sid = id(), oid = id();
        const auto oper = static_cast<int32_t>(word());
        const uint32_t flag = word();
        note("addObjList obj" + num(r) + " " + show(name) + " oid " + num(oid));
        // The model decides whether the call should succeed and applies it at the same time. Model
        // and library are compared only afterwards, so either may go first as long as the
        // arguments outlive both.
        const bool expected = model_.addObj(model_.obj[r], name, sid, oid, oper, flag);
        return appended<ObjNode>(qelvo_addObjList(obj_[r], name.c(), sid, oid, oper, flag), expected, obj_[r]->link);
    }

    Result addParam() {
        const size_t r = pick(kObjRoots);
        Objs &list = model_.obj[r];
        // With nothing to hang a parameter on, the step grows the list instead. This also guards
        // the draw below, which needs at least one object.
        if (list.empty()) return addObj();
        const size_t i = pick(static_cast<unsigned>(list.size()));
        // One full object empties the whole object list, not just the object.
        if (list[i].params.size() >= kMaxParams) return shrink(r);
        const Text name = chance(3) ? kNull : text(paramName(&list[i]));
        const Text val = value();
        const uint16_t pid = id();
        const uint32_t flag = word();
        note("addParamList obj" + num(r) + "[" + num(i) + "] " + show(name) + "=" + show(val) + " id " + num(pid));
        ObjNode *obj = libObj(r, i);
        const bool expected = model_.addParam(list[i], name, pid, val, flag);
        return appended<ParamNode>(qelvo_addParamList(obj, name.c(), pid, val.c(), flag), expected, obj->paramList);
    }

    Result addOnly() {
        const size_t r = pick(kOnlyRoots);
        // delParam() draws its own list, so this one may stay full until a later step picks it.
        if (model_.only[r].size() >= kMaxOnly) return delParam();
        const Text name = chance(3) ? kNull : text(paramName());
        const Text val = value();
        const uint16_t pid = id();
        const uint32_t flag = word();
        note("paramListOnly only" + num(r) + " " + show(name) + "=" + show(val));
        const bool expected = model_.addParamTo(model_.only[r], "qelvo_paramListOnly", name, pid, val, flag);
        return appended<ParamNode>(qelvo_paramListOnly(only_[r], name.c(), pid, val.c(), flag), expected,
                                   only_[r]->link);
    }

    Result addAttrObj() {
        const size_t r = pick(kAttrRoots);
        if (model_.attr[r].size() >= kMaxObjects) return emptyFull(attrLists(), r, any(kAttrKinds));
        // Half of the names come from the common pool, so that attribute lists also hold
        // duplicates and delCurObj() can find them; the other half tests lengths and null.
        const Text name = chance(50) ? text(objName()) : attrText(256);
        const Text web = attrText(128);
        const uint32_t flag = word();
        note("addObjAttrList attr" + num(r) + " " + show(name));
        model_.addAttrObj(model_.attr[r], name, web, flag);
        // A record is expected even when name or web is null, unlike the object and ACS calls,
        // where the model decides.
        return appended<ObjAttrNode>(qelvo_addObjAttrList(attr_[r], name.c(), web.c(), flag), true, attr_[r]->link);
    }

    Result addAttrParam() {
        const size_t r = pick(kAttrRoots);
        auto &list = model_.attr[r];
        if (list.empty()) return addAttrObj();
        const size_t i = pick(static_cast<unsigned>(list.size()));
        if (list[i].params.size() >= kMaxParams) {
            note("delCurObj attr" + num(r) + " " + show(list[i].name) + " (full)");
            // The library must be called before the model erases anything, because the name it
            // receives points into the model's own record.
            qelvo_delCurObj(attr_[r], list[i].name.c_str(), QELVO_ATTR_KIND);
            for (size_t k = 0; k < list.size(); ++k)
                if (list[k].name == list[i].name) {
                    // Deletion goes by name, so the first object of that name is removed, which
                    // may stand before the full one at i. If objects 1 and 4 share a name and 4 is
                    // full, 1 goes. The loop must stop here, since the erase shifts the records
                    // and i no longer names the same one.
                    list.erase(list.begin() + static_cast<long>(k));
                    break;
                }
            return ok();
        }
        // The sizes given here are the same ones passed to cut() below for each field. If a
        // capacity changes, both places must follow, or the lengths drawn would no longer lie
        // around the limit.
        const Text name = attrText(256), profile = attrText(64), web = attrText(128), valid = attrText(1024),
                   val = attrText(128);
        const auto minVal = static_cast<int32_t>(word()), maxVal = static_cast<int32_t>(word()),
                   minLen = static_cast<int32_t>(word()), maxLen = static_cast<int32_t>(word());
        const uint32_t flag = word();
        note("addParamAttrList attr" + num(r) + "[" + num(i) + "] " + show(name));
        ObjAttrNode *obj = libAttr(r, i);
        // The fields are matched by position, in the same order as the arguments of the library
        // call below.
        list[i].params.push_back({cut(name, 256), cut(profile, 64), cut(web, 128), cut(valid, 1024), cut(val, 128),
                                  minVal, maxVal, minLen, maxLen, flag});
        return appended<ParamAttrNode>(qelvo_addParamAttrList(obj, name.c(), profile.c(), web.c(), valid.c(), val.c(),
                                                              minVal, maxVal, minLen, maxLen, flag),
                                       true, obj->paramList);
    }

    Result addAcsObj() {
        const size_t r = pick(kAcsRoots);
        if (model_.acs[r].size() >= kMaxObjects) return emptyFull(acsLists(), r, any(kAcsKinds));
        const Text name = chance(3) ? kNull : text(objName());
        const auto oper = static_cast<int32_t>(word());
        const uint32_t flag = word();
        note("addAcsObjList acs" + num(r) + " " + show(name));
        const bool expected = model_.addAcsObj(model_.acs[r], name, oper, flag);
        return appended<AcsObjNode>(qelvo_addAcsObjList(acs_[r], name.c(), oper, flag), expected, acs_[r]->link);
    }

    Result addAcsParam() {
        const size_t r = pick(kAcsRoots);
        auto &list = model_.acs[r];
        if (list.empty()) return addAcsObj();
        const size_t i = pick(static_cast<unsigned>(list.size()));
        // Here too a single full object empties the whole list; the word is fixed because
        // emptyFull() needs one that selects ACS.
        if (list[i].params.size() >= kMaxParams) return emptyFull(acsLists(), r, QELVO_ACS_KIND);
        const Text name = chance(3) ? kNull : text(paramName());
        const Text access = value();
        const uint32_t flag = word();
        note("addAcsParamList acs" + num(r) + "[" + num(i) + "] " + show(name) + " " + show(access));
        AcsObjNode *obj = libAcs(r, i);
        const bool expected = model_.addAcsParam(list[i], name, access, flag);
        return appended<AcsParamNode>(qelvo_addAcsParamList(obj, name.c(), access.c(), flag), expected, obj->paramList);
    }

    Result isEmpty() {
        const size_t r = pick(kObjRoots);
        note("isEmptyObj obj" + num(r));
        // The result reads opposite to a truth value: 0 means empty and -1 means that the list
        // holds something.
        const int32_t expected = model_.obj[r].empty() ? 0 : -1;
        if (qelvo_isEmptyObj(obj_[r]) != expected) return ::testing::AssertionFailure() << "isEmptyObj";
        return ok();
    }

    Result getObjPtr() {
        const size_t r = pick(kObjRoots);
        Objs &list = model_.obj[r];
        // This local name hides the member function any() for the rest of the function. The
        // pointer goes into the model's list, which is not changed before its last use.
        const Obj *any = list.empty() ? nullptr : &list[pick(static_cast<unsigned>(list.size()))];
        const Text name = chance(5) ? kNull : text(paramName(any));
        Text val = kNull;
        // Roughly half of the calls pass a null value. Otherwise half of them try the first
        // parameter's value, which may belong to another parameter than the name drawn above, so
        // name and value match apart as well as together.
        if (chance(60))
            val = chance(50) && any != nullptr && !any->params.empty() ? text(any->params[0].value) : value();
        note("getObjPtr obj" + num(r) + " " + show(name) + " " + show(val));
        const std::optional<size_t> expected = model_.holder(list, name, val);
        ObjNode *got = qelvo_getObjPtr(obj_[r], name.c(), val.c());
        // The model answers with a position and the library with a pointer; the position is turned
        // into the record there, and no position means that null is expected.
        ObjNode *want = expected ? libObj(r, *expected) : nullptr;
        if (got != want) return ::testing::AssertionFailure() << "getObjPtr returned another object";
        return ok();
    }

    // Both readers: 128 bytes on success, the buffer untouched otherwise.
    Result getValue() {
        const size_t r = pick(kObjRoots);
        Objs &list = model_.obj[r];
        const uint32_t occ = occurrence();
        const Param *expected;
        int32_t got;
        char buffer[160];
        // The buffer is 32 bytes longer than the 128 a reader fills, and the pattern marks bytes
        // that were not written. Writing past 128, or anywhere on failure, breaks the comparison
        // at the end.
        std::memset(buffer, 0x5A, sizeof buffer);
        const Target t = target(list);
        if (chance(50)) {
            const uint32_t oid = t.oid, pid = t.paramId;
            note("getValue obj" + num(r) + " oid " + num(oid) + " occ " + num(occ) + " id " + num(pid));
            expected = Model::byId(list, oid, occ, pid);
            got = qelvo_getValue(obj_[r], oid, occ, pid, buffer);
        } else {
            const std::string &part = t.piece, &name = t.paramName;
            note("getValueNameBased obj" + num(r) + " " + show(part) + " occ " + num(occ) + " " + show(name));
            expected = Model::byName(list, part, occ, name);
            got = qelvo_getValueNameBased(obj_[r], part.c_str(), occ, name.c_str(), buffer);
        }
        char want[160];
        std::memset(want, 0x5A, sizeof want);
        if (expected != nullptr) {
            // For the value "v" the expected bytes are 'v', then 127 zeros, then 32 bytes of
            // pattern. The rest of the 128 must therefore be cleared, not just ended with one
            // zero.
            std::memset(want, 0, 128);
            std::memcpy(want, expected->value.data(), expected->value.size());
        }
        if (got != (expected != nullptr ? 0 : -1)) return ::testing::AssertionFailure() << "read returned " << got;
        if (std::memcmp(buffer, want, sizeof want) != 0) return ::testing::AssertionFailure() << "read buffer differs";
        return ok();
    }

    Result setValue() {
        const size_t r = pick(kObjRoots);
        Objs &list = model_.obj[r];
        const uint32_t occ = occurrence();
        const Text val = value();
        int32_t got, expected;
        const Target t = target(list);
        if (chance(50)) {
            const uint32_t oid = t.oid, pid = t.paramId;
            note("setValue obj" + num(r) + " oid " + num(oid) + " occ " + num(occ) + " id " + num(pid) + " " +
                 show(val));
            // The lookup may find nothing; the model's setValue() takes that null too and supplies
            // the expected return value.
            expected = model_.setValue("qelvo_setValue", Model::byId(list, oid, occ, pid), val);
            got = qelvo_setValue(obj_[r], oid, occ, pid, val.c());
        } else {
            // These refer to the strings in t, which are copies, so changing the model's list
            // before the library call cannot disturb the arguments.
            const std::string &part = t.piece, &name = t.paramName;
            note("setValueNameBased obj" + num(r) + " " + show(part) + " occ " + num(occ) + " " + show(name) + " " +
                 show(val));
            expected = model_.setValue("qelvo_setValueNameBased", Model::byName(list, part, occ, name), val);
            got = qelvo_setValueNameBased(obj_[r], part.c_str(), occ, name.c_str(), val.c());
        }
        if (got != expected) return ::testing::AssertionFailure() << "set returned " << got;
        return ok();
    }

    Result edit() {
        const size_t r = pick(kObjRoots);
        Objs &list = model_.obj[r];
        if (list.empty()) return addObj();
        const size_t i = pick(static_cast<unsigned>(list.size()));
        if (list[i].params.size() >= kMaxParams) return shrink(r);
        // The variable is already in scope within its own initializer, so "this->" is needed to
        // reach the function of the same name. A quarter of the calls use a drawn name, which the
        // list may not hold.
        const std::string objName = chance(75) ? list[i].name : this->objName();
        const std::string name = paramName(&list[i]);
        const Text val = value();
        const uint16_t pid = id();
        const uint32_t flag = word();
        int32_t got, expected;
        if (chance(50)) {
            note("editNode obj" + num(r) + " " + show(objName) + " " + show(name) + "=" + show(val));
            expected = model_.editNode(list, objName, name, val, pid, flag);
            got = qelvo_editNode(obj_[r], objName.c_str(), name.c_str(), val.c(), pid, flag);
        } else {
            note("editSelfNode obj" + num(r) + "[" + num(i) + "] " + show(objName) + " " + show(name) + "=" +
                 show(val));
            ObjNode *obj = libObj(r, i);
            // This call concerns one object only: a name other than its own must give -1 and
            // change nothing, even if another object in the list has that name.
            expected =
                list[i].name == objName ? model_.editParams("qelvo_editSelfNode", list[i], name, val, pid, flag) : -1;
            got = qelvo_editSelfNode(obj, objName.c_str(), name.c_str(), val.c(), pid, flag);
        }
        if (got != expected) return ::testing::AssertionFailure() << "edit returned " << got;
        return ok();
    }

    // Removes the first object of that name from a model list.
    template <class List>
    static void removeFirst(List &list, const std::string &name) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->name == name) {
                // The erase invalidates the iterator, so the loop is left at once. Without a match
                // the list stays unchanged.
                list.erase(it);
                return;
            }
    }

    Result delCurObj() {
        const unsigned family = pick(3);
        return inFamily(family, [&](auto f) -> Result {
            const size_t r = pick(f.roots);
            const auto &list = f.model[r];
            // Attribute lists: usually a name they hold.
            const std::string name = family == 1 && chance(70) && !list.empty()
                                         ? list[pick(static_cast<unsigned>(list.size()))].name
                                         : objName();
            const uint32_t type = kind(f.kinds);
            note("delCurObj " + f.name(r) + " " + show(name) + " type " + hex(type));
            if (type & f.selects) removeFirst(f.model[r], name);
            const int32_t got = qelvo_delCurObj(f.lib[r], name.c_str(), type);
            // Zero is expected in every case, including a name that no object has and a type that
            // does not select the family.
            if (got != 0) return ::testing::AssertionFailure() << "delCurObj returned " << got;
            return ok();
        });
    }

    // Mode 3 releases the root too; a new one takes its place.
    Result delObj() {
        // Mode 3 stands twice, so a third of the calls replace the root; in the other modes the
        // root stays in place.
        static const uint32_t kModes[] = {0, 1, 2, 3, 3, 4};
        const uint32_t mode = any(kModes);
        return inFamily(pick(3), [&](auto f) {
            const size_t r = pick(f.roots);
            uint32_t type = kind(f.kinds);
            // Without a kind only the root goes: keep that to an empty list.
            if (!(type & f.selects) && mode == QELVO_DEL_WITH_ROOT && !f.model[r].empty()) type = f.kind;
            note("delObj " + f.name(r) + " type " + hex(type) + " mode " + num(mode));
            // With the root included, the library frees it, so release() gives up ownership first.
            // Otherwise get() only lends the pointer and the slot keeps its root.
            qelvo_delObj(mode == QELVO_DEL_WITH_ROOT ? f.lib[r].release() : f.lib[r].get(), type, mode);
            if (type & f.selects) f.model[r].clear();
            // The slot must hold a root again, since later steps use it and check() counts one
            // block for it.
            if (mode == QELVO_DEL_WITH_ROOT) f.lib[r] = {};
            return ok();
        });
    }

    // Whatever the listType, the records go with the root.
    Result delParam() {
        const size_t r = pick(kOnlyRoots);
        // Half of the calls use object words and a quarter each attribute words and words without
        // a kind. The model clears its list without looking at the type.
        const uint32_t type = chance(50) ? any(kObjKinds) : chance(50) ? any(kAttrKinds) : any(kNoKind);
        note("delParam only" + num(r) + " type " + hex(type));
        qelvo_delParam(only_[r].release(), type);
        model_.only[r].clear();
        only_[r] = {};
        return ok();
    }

    Result delObjPtr() {
        const size_t r = pick(kObjRoots);
        Objs &list = model_.obj[r];
        ObjNode *target;
        int32_t expected = -1;
        std::string what;
        // Rolls 0 to 5 delete a member of the list, 6 and 7 pass an object of another list, 8 the
        // list's own root and 9 null. If the list is empty, 0 to 5 fall through to the second
        // case. Only the first case expects 0.
        const unsigned which = pick(10);
        if (which < 6 && !list.empty()) {
            const size_t i = pick(static_cast<unsigned>(list.size()));
            target = libObj(r, i);
            list.erase(list.begin() + static_cast<long>(i));
            expected = 0;
            what = "[" + num(i) + "]";
        } else if (which < 8) {
            // Skips r itself: with three lists and r = 2 the draw gives 0 or 1, and the result is
            // 0 or 1. This needs at least two object lists.
            const size_t other = (r + 1 + pick(kObjRoots - 1)) % kObjRoots;
            target = model_.obj[other].empty() ? nullptr : libObj(other, 0);
            what = "object of obj" + num(other);
        } else if (which < 9) {
            target = obj_[r];
            what = "the root";
        } else {
            target = nullptr;
            what = "null";
        }
        note("delObjPtr obj" + num(r) + " " + what);
        const int32_t got = qelvo_delObjPtr(obj_[r], target);
        if (got != expected) return ::testing::AssertionFailure() << "delObjPtr returned " << got;
        return ok();
    }

    // An object of the family from any of its lists, the destination included.
    Result copyObj() {
        return inFamily(pick(3), [&](auto f) {
            const size_t d = pick(f.roots), s = pick(f.roots);
            // With nothing to copy from, the step adds a record to the family instead.
            if (f.model[s].empty()) return (this->*f.add)();
            if (f.model[d].size() >= kMaxObjects) return makeRoom(f, d);
            const size_t i = pick(static_cast<unsigned>(f.model[s].size()));
            const uint32_t type = kind(f.kinds);
            note("copyObjList " + f.name(d) + " from " + f.name(s) + "[" + num(i) + "] type " + hex(type));
            auto *src = f.record(s, i);
            if (type & f.selects) {
                // Copied out first: if s equals d, push_back may move the very vector the source
                // record lives in.
                const auto copy = f.model[s][i];
                f.model[d].push_back(copy);
            }
            qelvo_copyObjList(f.lib[d], type, src);
            return ok();
        });
    }

    // Into another list or into itself: the records there when the call began, once.
    template <class List>
    static void appendCopies(List &dst, const List &src) {
        // The temporary is required, because inserting a vector's own range into itself is
        // undefined. It also fixes what is copied: A, B into itself gives A, B, A, B.
        const List copies = src;
        dst.insert(dst.end(), copies.begin(), copies.end());
    }

    Result copyComplete() {
        return inFamily(pick(3), [&](auto f) {
            const size_t d = pick(f.roots), s = pick(f.roots);
            // For a list copied into itself its size counts twice, which is what it will hold: 6
            // objects pass as 12, 7 are too many. The test also runs for types that will copy
            // nothing.
            if (f.model[d].size() + f.model[s].size() > kMaxObjects) return makeRoom(f, d);
            const uint32_t type = kind(f.kinds);
            note("copyCompleteObjList " + f.name(d) + " from " + f.name(s) + " type " + hex(type));
            if (type & f.selects) appendCopies(f.model[d], f.model[s]);
            qelvo_copyCompleteObjList(f.lib[d], type, f.lib[s]);
            return ok();
        });
    }

    Result copyOnly() {
        const size_t d = pick(kOnlyRoots), s = pick(kOnlyRoots);
        // A sum of exactly kMaxOnly is still allowed. delParam() then picks the list to drop on
        // its own.
        if (model_.only[d].size() + model_.only[s].size() > kMaxOnly) return delParam();
        note("copyParamList only" + num(d) + " from only" + num(s));
        appendCopies(model_.only[d], model_.only[s]);
        qelvo_copyParamList(only_[d], only_[s]);
        return ok();
    }

    // Only for the object kind; the first object of that name goes to the
    // destination's tail, also within one list.
    Result move() {
        const size_t d = pick(kObjRoots), s = pick(kObjRoots);
        if (model_.obj[d].size() >= kMaxObjects) return shrink(d);
        // A copy, because the model's move takes the record out of its list before the library
        // call uses the name.
        const std::string name = chance(70) && !model_.obj[s].empty()
                                     ? model_.obj[s][pick(static_cast<unsigned>(model_.obj[s].size()))].name
                                     : objName();
        const uint32_t type = chance(80) ? any(kObjKinds) : chance(50) ? any(kAttrKinds) : any(kNoKind);
        note("moveObjList obj" + num(d) + " from obj" + num(s) + " " + show(name) + " type " + hex(type));
        const int32_t expected = Model::move(model_.obj[d], model_.obj[s], name, type);
        const int32_t got = qelvo_moveObjList(obj_[d], obj_[s], name.c_str(), type);
        if (got != expected) return ::testing::AssertionFailure() << "moveObjList returned " << got;
        return ok();
    }

    Result merge() {
        const size_t d = pick(kObjRoots);
        // The source is always another list than the destination, by the same arithmetic as in
        // delObjPtr(), so merging a list with itself is not tried.
        const size_t s = (d + 1 + pick(kObjRoots - 1)) % kObjRoots;
        // Uses the sum of both sizes, as if no names coincided, so the limit holds whatever the
        // merge does with equal names.
        if (model_.obj[d].size() + model_.obj[s].size() > kMaxObjects) return shrink(d);
        note("mergeObjList obj" + num(d) + " from obj" + num(s));
        model_.merge(model_.obj[d], model_.obj[s]);
        const int32_t got = qelvo_mergeObjList(obj_[d], obj_[s]);
        if (got != 0) return ::testing::AssertionFailure() << "mergeObjList returned " << got;
        return ok();
    }

    Result store() {
        const size_t r = pick(kObjRoots);
        note("storeLocalDB obj" + num(r));
        const std::string path = dir_.file("model.db");
        // Read before the call, so that a refused store can be shown to leave the earlier contents
        // as they were.
        const std::string before = qt::readFile(path);
        const auto bad = Model::unrepresentable(model_.obj[r]);
        // The report is expected only when some text cannot be written; it names that text, and
        // the call must then return -1.
        if (bad) model_.report(3, "{qelvo_storeLocalDB}Cannot store [" + *bad + "] : text not representable in file\n");
        const int32_t got = qelvo_storeLocalDB(obj_[r], path.c_str());
        if (got != (bad ? -1 : 0)) return ::testing::AssertionFailure() << "storeLocalDB returned " << got;
        const std::string after = qt::readFile(path);
        if (bad) {
            if (after != before) return ::testing::AssertionFailure() << "a refused store changed the file";
        } else {
            if (after != Model::fileOf(model_.obj[r]))
                return ::testing::AssertionFailure() << "stored file differs:\n" << after;
            // Remembered only after a store that succeeded and matched. After a refusal the file
            // still holds the earlier list, and stored_ must keep describing that one.
            stored_ = model_.obj[r];
        }
        return ok();
    }

    Result load() {
        const size_t r = pick(kObjRoots);
        if (stored_ && model_.obj[r].size() + stored_->size() > kMaxObjects) return shrink(r);
        note("loadLocalDB obj" + num(r));
        const std::string path = dir_.file("model.db");
        int32_t expected = 0;
        // Until the first successful store there is no file, so the load must fail with a report.
        // Later, any object list can load what another one stored.
        if (stored_) {
            Model::load(model_.obj[r], *stored_);
        } else {
            model_.report(3, "{qelvo_loadLocalDB}File Not Found : " + path + "\n");
            expected = -1;
        }
        const int32_t got = qelvo_loadLocalDB(obj_[r], path.c_str());
        if (got != expected) return ::testing::AssertionFailure() << "loadLocalDB returned " << got;
        return ok();
    }

    // What printObj writes to standard error for a model list of each family.
    static std::string dumpOf(const Objs &list, uint32_t type) {
        // The only family whose dump depends on the type: commas are expected unless the
        // QELVO_OBJ_NO_COMMA bit is set. The overloads for the other two accept the type and
        // ignore it, so that print() can call them alike.
        return Model::dumpObjects(list, !(type & QELVO_OBJ_NO_COMMA));
    }
    static std::string dumpOf(const std::vector<AttrObj> &list, uint32_t) { return Model::dumpAttr(list); }
    static std::string dumpOf(const std::vector<AcsObj> &list, uint32_t) { return Model::dumpAcs(list); }

    Result print() {
        std::string err, out, expected, expectedOut;
        const unsigned family = pick(4);
        if (family == 3) {
            const size_t r = pick(kOnlyRoots);
            note("printParamList only" + num(r));
            expected = Model::dumpOnly(model_.only[r]);
            // The two captures are nested, so one call yields both streams. The dump is expected
            // on standard error and nothing on standard output.
            out = qt::captureStdout([&] { err = qt::captureStderr([&] { qelvo_printParamList(only_[r]); }); });
        } else {
            inFamily(family, [&](auto f) {
                const size_t r = pick(f.roots);
                const uint32_t type = kind(f.kinds);
                note("printObj " + f.name(r) + " type " + hex(type));
                // A type that does not select the family leaves both expected texts empty, so the
                // call must print nothing. For objects the closing line goes to standard output
                // while the records go to standard error.
                if (type & f.selects) {
                    expected = dumpOf(f.model[r], type);
                    if (f.kind == QELVO_OBJ_KIND) expectedOut = "\n @@@@@@ PRINT OBJLIST END @@@@@@\n";
                }
                out = qt::captureStdout([&] { err = qt::captureStderr([&] { qelvo_printObj(f.lib[r], type); }); });
                return ok();
            });
        }
        if (err != expected)
            return ::testing::AssertionFailure() << "dump differs:\n" << err << "\nmodel:\n" << expected;
        if (out != expectedOut) return ::testing::AssertionFailure() << "standard output differs: " << out;
        return ok();
    }

    // Gating of the reports: the level admits severities up to it, bit 0x1 of
    // the type selects the system log.
    Result logSettings() {
        static const uint16_t kLevels[] = {0, 1, 2, 3, 5, 5, 5, 0xFFFF};
        static const uint16_t kTypes[] = {0, 1, 1, 1, 4, 5};
        // The library's global is set first and its value is then copied to the model, so both
        // hold the same number. The setting lasts over the following steps until this operation is
        // drawn again.
        model_.level = unlibqelvoLogLevel = any(kLevels);
        model_.type = unlibqelvoLogType = any(kTypes);
        note("log level " + num(model_.level) + " type " + num(model_.type));
        return ok();
    }

    std::mt19937 rng_;
    Model model_;
    // The run owns its lists through these roots; when it ends they must give back every block,
    // which the test verifies afterwards.
    qt::ObjRoot obj_[kObjRoots];
    qt::AttrRoot attr_[kAttrRoots];
    qt::AcsRoot acs_[kAcsRoots];
    qt::ParamRoot only_[kOnlyRoots];
    // store() and load() use the same single file in this directory, so a new store replaces the
    // contents for all lists.
    qt::TempDir dir_;
    std::optional<Objs> stored_;  // what the file holds after the last store
    std::deque<std::string> history_;
};

size_t stepsPerRun() { return qt::slowTarget() ? 5000 : 25000; }

class ModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ModelTest, RandomCallsMatchTheModel) {
    // Gives each seed the same starting level and type, since logSettings() changes the library's
    // globals during a run.
    qt::LogSettings logs(5, QELVO_LOG_SYSLOG);
    // Must exist before the ModelRun, whose roots are counted among the live blocks.
    qt::Heap heap;
    const size_t steps = stepsPerRun();
    {
        // The inner block ends the run, and with it the roots and their lists, before the final
        // count of blocks.
        ModelRun run(GetParam());
        for (size_t i = 0; i < steps; ++i) {
            const auto stepped = run.step();
            // The call's own result is tested before the full comparison, so a wrong return value
            // is reported as such and not as a list that differs. ASSERT_TRUE leaves the test at
            // the first failure, because later steps would only repeat it.
            ASSERT_TRUE(stepped) << "step " << i << " of seed " << GetParam() << run.history();
            const auto checked = run.check(heap);
            ASSERT_TRUE(checked) << "after step " << i << " of seed " << GetParam() << run.history();
        }
    }
    // Catches blocks that outlive the lists, which the comparison after each step cannot see
    // because the roots are still alive then.
    EXPECT_EQ(heap.liveBlocks(), 0u);
    std::printf("model test: seed %u, %zu steps\n", GetParam(), steps);
}

// Each seed becomes a test case of its own, so one failing seed does not stop the others. Further
// seeds can be appended freely.
INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::Values(1u, 2u, 3u, 20240305u, 0xC0FFEEu, 4242424242u));

}  // namespace
