// Drives a sequence of calls chosen by the input over several lists of all
// three families, with heap and file failures armed at chosen steps, beside
// the tests' model of the calls. After every call each list must be well
// formed, hold what the model says and no more blocks than its records, and
// the call must have returned what the model says; a call that a fault
// reached need only leave a well-formed list, which the model then takes
// over. At the end everything is released, and LeakSanitizer reports what
// was not.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults.h"
#include "fuzz_support.h"
#include "model.h"

namespace {

using namespace qt::model;

// Copies double lists; past this many records nothing grows any more.
constexpr size_t kMaxRecords = 3000;
// Counts the records of all lists together, since records_ is compared with it; above it case 25
// returns before it draws a family or a type.
constexpr size_t kMaxDumped = 300;

// ---- Faults ------------------------------------------------------------------------

// The tests' heap and file layer, in the seams for the whole run.
qt::Heap &heap() {
    // Built on the first call and kept for the life of the process, so one layer serves every
    // input and whatever it still has armed must be cleared between inputs.
    static qt::Heap installed;
    return installed;
}
qt::FileFaults &files() {
    static qt::FileFaults installed;
    return installed;
}

// Clears both layers together. It runs as case 30 in the middle of a sequence and once more before
// the lists are released, so that no armed fault reaches the releases or the next input.
void disarm() {
    heap().failNone();
    files().clear();
}

// ---- Arguments -----------------------------------------------------------------------

class Args {
public:
    // Keeps a reference, so the provider has to outlive this object.
    explicit Args(FuzzedDataProvider &in) : in_(in) {}

    // Asked between calls only. A call that runs out of bytes halfway still finishes: the provider
    // then hands out the lowest value of each range, so below() gives 0 and flip() gives false.
    bool more() const { return in_.remaining_bytes() > 0; }
    template <class T>
    T number() {
        return in_.ConsumeIntegral<T>();
    }
    // The provider's range includes both ends, hence n - 1; the test for n <= 1 keeps a zero from
    // wrapping to the largest unsigned, and such a draw uses no input.
    unsigned below(unsigned n) { return n <= 1 ? 0 : in_.ConsumeIntegralInRange<unsigned>(0, n - 1); }
    bool flip() { return in_.ConsumeBool(); }

    // Texts that collide, sit at the limits of the fields, or come from the input.
    std::string text() {
        // Near twins such as "A" and "A." differ in the final dot alone, and the short list makes
        // equal names in one list likely, which the rules about the first match and occurrences
        // need.
        static const char *const kPool[] = {"A", "A.", "B",      "Dev",         "Dev.", "",     "x",   "p",
                                            "q", "_",  "Object", "ObjectCount", "a=b",  "n\nl", "p_1", "Object_0"};
        // Lengths lie on both sides of 128, 256 and 1024. With its NUL a text of 127 characters
        // just fills a field of 128 bytes, while one of 128 is a byte too long.
        static const size_t kLengths[] = {127, 128, 252, 253, 254, 255, 256, 1023, 1024, 1100};
        // The draws 2 and 3 both land in the default branch, so half of the choices give text
        // straight from the input.
        switch (below(4)) {
            case 0: return kPool[below(sizeof kPool / sizeof kPool[0])];
            case 1: {
                // One repeated letter makes two long texts of different lengths equal once both
                // are cut to the same field, so names that differed as arguments may collide in
                // the list.
                std::string s(kLengths[below(sizeof kLengths / sizeof kLengths[0])],
                              static_cast<char>('a' + below(26)));
                // The dot replaces the last letter instead of following it, which keeps the length
                // exactly at the chosen limit.
                if (flip()) s.back() = '.';
                return s;
            }
            // May hold NUL bytes; callers go through c_str() or asText, so model and library both
            // see the part before the first one.
            default: return in_.ConsumeRandomLengthString(300);
        }
    }
    // Null now and then; the returned pointer lives until the next call.
    const char *maybeText() {
        // One draw in six gives null, and so does each call after the input has run out.
        if (below(6) == 0) return nullptr;
        held_ = text();
        return held_.c_str();
    }
    const char *someText() {
        // A second buffer, so that a pointer from maybeText stays valid beside this one. Another
        // someText call overwrites it, which is why callers turn the result into a Text at once.
        held2_ = text();
        return held2_.c_str();
    }
    uint32_t listType() {
        // Mixes single bits, zero and combined words, such as 0x018 (0x010 with 0x008) and 0x00C
        // (0x008 with 0x004). Callers either expect the same outcome for each of them or let the
        // model or a filter decide.
        static const uint32_t kTypes[] = {0x001, 0x002, 0x004, 0x040, 0x100, 0x008, 0x018, 0x010, 0, 0x020, 0x00C};
        return kTypes[below(sizeof kTypes / sizeof kTypes[0])];
    }

private:
    FuzzedDataProvider &in_;
    std::string held_, held2_;
};

// ---- Lists -------------------------------------------------------------------------

// A position in a list of n records chosen by the input, or none when it is empty.
std::optional<size_t> position(size_t n, unsigned i) {
    // Returning early avoids a modulo by zero. Otherwise each number names a record: 200 in a list
    // of 3 gives index 2. Callers draw 8 bits, so the first 256 records are within reach.
    if (n == 0) return std::nullopt;
    return i % n;
}

// One object of list s copied to the end of list d, both of one family (the
// indexes taken modulo its number of lists), in the library and the model.
// The copy is taken before it lands, as the destination may be the source.
template <class Record, class ModelList, size_t N>
void copyObject(Record *(&lib)[N], ModelList (&model)[N], uint32_t type, unsigned d, unsigned s, unsigned which) {
    // Callers draw both indexes below kObjRoots, whatever the family, so they are brought into the
    // range of this family's own array here.
    const unsigned from = s % N, to = d % N;
    if (auto i = position(model[from].size(), which)) {
        // Library list and model list hold the same objects in the same order after each step, so
        // one index finds the matching record in both.
        Record *obj = qt::records<Record>(lib[from]->link)[*i];
        const auto copy = model[from][*i];
        model[to].push_back(copy);
        // The result is not compared here; the comparison of whole lists at the end of step shows
        // a copy that is absent, incomplete or in the wrong place.
        qelvo_copyObjList(lib[to], type, obj);
    }
}

// Owns the library's roots. Each pointer must name a live root whenever a call ends, because check
// walks all of them and the destructor releases all of them; cases 15 and 16 therefore replace a
// root they release.
struct Lists {
    ObjNode *obj[kObjRoots];
    ObjAttrNode *attr[kAttrRoots];
    AcsObjNode *acs[kAcsRoots];
    ParamNode *only[kOnlyRoots];

    Lists() {
        for (auto &r : obj) r = fz::newRoot<ObjNode>();
        for (auto &r : attr) r = fz::newRoot<ObjAttrNode>();
        for (auto &r : acs) r = fz::newRoot<AcsObjNode>();
        for (auto &r : only) r = fz::newRoot<ParamNode>();
    }
    // Each family is released under its own kind. The parameter lists need no mode, as
    // qelvo_delParam takes the root with it.
    ~Lists() {
        for (auto *r : obj) qelvo_delObj(r, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
        for (auto *r : attr) qelvo_delObj(r, QELVO_ATTR_KIND, QELVO_DEL_WITH_ROOT);
        for (auto *r : acs) qelvo_delObj(r, QELVO_ACS_KIND, QELVO_DEL_WITH_ROOT);
        for (auto *r : only) qelvo_delParam(r, QELVO_OBJ_KIND);
    }

    // Shapes; returns the records held.
    size_t check() const {
        // Sums over all families, because the heap layer's count of live blocks, which step
        // compares with this sum, does not tell lists apart either.
        size_t records = 0;
        for (auto *r : obj) records += fz::checkList(r);
        for (auto *r : attr) records += fz::checkList(r);
        for (auto *r : acs) records += fz::checkList(r);
        for (auto *r : only) records += fz::checkList(r);
        return records;
    }
};

// An empty text means no difference. The abort is what makes libFuzzer record the input as a
// failing one.
void expectSame(const std::string &difference) {
    if (difference.empty()) return;
    fprintf(stderr, "check failed: the library differs from the model: %s\n", difference.c_str());
    abort();
}

// Where stores and loads go: a file, the directory itself, a link to the
// file, and a path under a missing directory.
enum Place { kFile, kDirectory, kLink, kMissing };
// The place is used directly as an index, so the order of paths must follow the order of Place.
// The statics are set up in sequence on the first call, each needing the one before it.
const std::string &dbPath(Place place) {
    static const std::string dir = fz::scratchDir();
    static const std::string paths[] = {dir + "/api.db", dir, dir + "/link.db", dir + "/missing/api.db"};
    // The target is relative and so resolves in the link's own directory, to the same file as
    // kFile. A link that already exists is as good as a new one.
    static const bool linked = symlink("api.db", paths[kLink].c_str()) == 0 || errno == EEXIST;
    (void)linked;
    return paths[place];
}

// A text argument as the library sees it: up to its first NUL.
Text asText(const char *t) { return t == nullptr ? kNull : text(t); }

// The library's lists and the model's, and what the file holds.
class Run {
public:
    // A file left by an earlier input would load although stored_ is still empty here, and the
    // model would wrongly foresee a failure.
    Run() { unlink(dbPath(kFile).c_str()); }

    // Runs one call and then judges it: shapes and block count first, for every call, then either
    // the comparison with the model or, after a fault, its replacement by what the library holds.
    void step(Args &a) {
        model_.reports.clear();
        // Both counts must be taken before the call, since faulted() recognises a fault by their
        // having changed.
        heapFailures_ = heap().failures();
        fileFaults_ = files().fired();
        call(a);
        const size_t records = l_.check();
        // Holds after a faulted call too, so a block lost on an error path is noticed at the very
        // call that lost it and not just at the end of the run.
        FZ_CHECK(heap().liveBlocks() == records);
        // Becomes the size limit for the next call. A list copied onto itself just below the limit
        // can still nearly double the total; after that the growing cases are skipped.
        records_ = records;
        if (faulted()) {
            adopt();
            return;
        }
        // Compares all lists and not just those the call was given, so a change that strays into
        // another list is caught at once.
        for (size_t r = 0; r < kObjRoots; ++r) expectSame(differs(l_.obj[r], model_.obj[r], "obj" + num(r)));
        for (size_t r = 0; r < kAttrRoots; ++r) expectSame(differs(l_.attr[r], model_.attr[r], "attr" + num(r)));
        for (size_t r = 0; r < kAcsRoots; ++r) expectSame(differs(l_.acs[r], model_.acs[r], "acs" + num(r)));
        for (size_t r = 0; r < kOnlyRoots; ++r) expectSame(differs(l_.only[r], model_.only[r], "only" + num(r)));
    }

private:
    // A call that a fault reached: the lists stand as the library left them.
    void adopt() {
        // Replaces the model's lists whole, so the next call is again checked in full. What the
        // file holds is not taken over here, as store keeps stored_ up to date itself.
        for (size_t r = 0; r < kObjRoots; ++r) model_.obj[r] = modelOf(l_.obj[r]);
        for (size_t r = 0; r < kAttrRoots; ++r) model_.attr[r] = modelOf(l_.attr[r]);
        for (size_t r = 0; r < kAcsRoots; ++r) model_.acs[r] = modelOf(l_.acs[r]);
        for (size_t r = 0; r < kOnlyRoots; ++r) model_.only[r] = modelOf(l_.only[r]);
    }

    // Whether a fault was reached since the call began.
    bool faulted() const { return heap().failures() != heapFailures_ || files().fired() != fileFaults_; }

    // A result the model foresaw, unless a fault was reached.
    void expect(bool held, const char *what, int line) const {
        // A wrong result is forgiven when a fault was reached, since an operation cut short may
        // fail where the model succeeded.
        if (held || faulted()) return;
        fprintf(stderr, "check failed: %s (%s:%d)\n", what, __FILE__, line);
        abort();
    }
// The condition, with the library call inside it, is evaluated once and before expect runs, so
// faulted() already sees the faults that this very call met.
#define FZ_EXPECT(condition) expect((condition), #condition, __LINE__)

    // A read's result and the 128 bytes it may write, the rest untouched.
    static bool readAsExpected(int32_t got, const Param *expected, const char (&value)[160]) {
        char want[160];
        // Must be the byte with which cases 8 and 9 fill their buffer. A read that finds nothing
        // has to leave all 160 bytes at it.
        memset(want, 0x5A, sizeof want);
        if (expected != nullptr) {
            // A found value fills the whole field: for "11" the two digits are followed by 126
            // zero bytes, and the last 32 bytes keep the pattern. A value must not exceed the 128
            // bytes.
            memset(want, 0, 128);
            memcpy(want, expected->value.data(), expected->value.size());
        }
        return got == (expected != nullptr ? 0 : -1) && memcmp(value, want, sizeof want) == 0;
    }

    void store(ObjNode *root, const Objs &list, Place place) {
        // The state of the file is noted before the call, because a failed store is judged by
        // whether it changed anything. It is read through kFile even when the store goes through
        // the link.
        const bool existed = access(dbPath(kFile).c_str(), F_OK) == 0;
        const std::string before = qt::readFile(dbPath(kFile));
        const int32_t got = qelvo_storeLocalDB(root, dbPath(place).c_str());
        const bool representable = !Model::unrepresentable(list);
        // The link leads to the same file, so a store through it must succeed as well; the
        // directory itself and the path below a missing one must fail.
        const bool reachable = place == kFile || place == kLink;
        const std::string after = qt::readFile(dbPath(kFile));
        if (got == 0) {
            // Success is checked without regard to faults: whatever was met on the way, a store
            // that reports 0 must have left exactly the bytes the model gives for this list.
            FZ_CHECK(representable && reachable);
            FZ_CHECK(after == Model::fileOf(list));
            // The list as it is now, not a reference to it, since later calls change the list
            // while the file stays.
            stored_ = list;
        } else {
            FZ_CHECK(got == -1);
            // A fault after the rename (the sync that follows it) fails the
            // store with the new file already in place.
            // An empty list's file reads as no file: its existence tells.
            const bool replaced = after != before || existed != (access(dbPath(kFile).c_str(), F_OK) == 0);
            // A failed store leaves the old file or, after a fault, the complete new one; a file
            // written in part matches neither and ends the run.
            FZ_CHECK(!replaced || (faulted() && representable && reachable && after == Model::fileOf(list)));
            if (replaced) stored_ = list;
            // A failure needs a cause the model knows. Without a fault, a list that can be written
            // to a reachable place must be stored.
            FZ_CHECK(faulted() || !representable || !reachable);
        }
    }

    // Foresees the result and applies the load to the model alone; the caller then makes the
    // library call. An empty stored_ means that no file exists, so the load has to fail and the
    // list stays as it was.
    int32_t load(Objs &list, Place place) {
        if (place != kFile && place != kLink) return -1;
        if (!stored_) return -1;
        Model::load(list, *stored_);
        return 0;
    }

    void call(Args &a);

    Lists l_;
    Model model_;
    std::optional<Objs> stored_;  // what the file holds, when a store made it
    size_t records_ = 0;
    size_t heapFailures_ = 0;  // the faults reached before the call
    int fileFaults_ = 0;
};

// One call, its arguments taken from the input, beside the model.
void Run::call(Args &a) {
    // Taken from the count after the previous call. Cases that can add records are skipped when it
    // is set, before they draw their arguments, while reads, moves and removals go on.
    const bool full = records_ > kMaxRecords;
    // Drawn before the case is chosen, for every call, even where the case uses just one of them
    // or none.
    const unsigned r = a.below(kObjRoots), s = a.below(kObjRoots);
    Objs &list = model_.obj[r];
    // Longer than the 128 bytes a read may write, so that a write past them lands in the buffer
    // and is found.
    char value[160];
    // Cases 0 to 30 have one chance each; 31, 32 and 33 share the default branch.
    switch (a.below(34)) {
        case 0:
            if (!full) {
                // Arguments are drawn into locals one after another. Drawn inside the call, their
                // order would be up to the compiler, and a saved input could mean another sequence
                // in another build.
                const Text name = asText(a.maybeText());
                const auto sid = a.number<uint16_t>(), oid = a.number<uint16_t>();
                const auto oper = a.number<int32_t>();
                const auto flag = a.number<uint32_t>();
                const bool expected = model_.addObj(list, name, sid, oid, oper, flag);
                FZ_EXPECT((qelvo_addObjList(l_.obj[r], name.c(), sid, oid, oper, flag) != nullptr) == expected);
            }
            break;
        case 1:
            if (!full) {
                const auto i = position(list.size(), a.number<uint8_t>());
                const Text name = asText(a.maybeText());
                const auto id = a.number<uint16_t>();
                const Text val = asText(a.someText());
                const auto flag = a.number<uint32_t>();
                // Tested after all arguments are drawn, so the case uses the same part of the
                // input whether or not the list is empty.
                if (!i) break;
                ObjNode *obj = qt::records<ObjNode>(l_.obj[r]->link)[*i];
                const bool expected = model_.addParam(list[*i], name, id, val, flag);
                FZ_EXPECT((qelvo_addParamList(obj, name.c(), id, val.c(), flag) != nullptr) == expected);
            }
            break;
        case 2:
            if (!full) {
                const unsigned o = r % kOnlyRoots;
                const Text name = asText(a.maybeText());
                const auto id = a.number<uint16_t>();
                const Text val = asText(a.someText());
                const auto flag = a.number<uint32_t>();
                const bool expected = model_.addParamTo(model_.only[o], "qelvo_paramListOnly", name, id, val, flag);
                FZ_EXPECT((qelvo_paramListOnly(l_.only[o], name.c(), id, val.c(), flag) != nullptr) == expected);
            }
            break;
        case 3:
            if (!full) {
                const unsigned t = r % kAttrRoots;
                const Text name = asText(a.maybeText());
                const Text web = asText(a.someText());
                const auto flag = a.number<uint32_t>();
                model_.addAttrObj(model_.attr[t], name, web, flag);
                // Must succeed for a null name too; a fault alone excuses a null result.
                FZ_EXPECT(qelvo_addObjAttrList(l_.attr[t], name.c(), web.c(), flag) != nullptr);
            }
            break;
        case 4:
            if (!full) {
                const unsigned t = r % kAttrRoots;
                const auto i = position(model_.attr[t].size(), a.number<uint8_t>());
                if (!i) break;
                const Text name = asText(a.someText()), profile = asText(a.someText()), web = asText(a.someText()),
                           valid = asText(a.someText());
                const Text val = asText(a.maybeText());
                const auto minVal = a.number<int32_t>(), maxVal = a.number<int32_t>(), minLen = a.number<int32_t>(),
                           maxLen = a.number<int32_t>();
                const auto flag = a.number<uint32_t>();
                // The model keeps what fits each field, with the sizes given here: the longest
                // text drawn, of 1100 characters, exceeds even the largest of 1024.
                model_.attr[t][*i].params.push_back({cut(name, 256), cut(profile, 64), cut(web, 128), cut(valid, 1024),
                                                     cut(val, 128), minVal, maxVal, minLen, maxLen, flag});
                ObjAttrNode *obj = qt::records<ObjAttrNode>(l_.attr[t]->link)[*i];
                FZ_EXPECT(qelvo_addParamAttrList(obj, name.c(), profile.c(), web.c(), valid.c(), val.c(), minVal,
                                                 maxVal, minLen, maxLen, flag) != nullptr);
            }
            break;
        case 5:
            if (!full) {
                const unsigned t = r % kAcsRoots;
                const Text name = asText(a.maybeText());
                const auto oper = a.number<int32_t>();
                const auto flag = a.number<uint32_t>();
                const bool expected = model_.addAcsObj(model_.acs[t], name, oper, flag);
                FZ_EXPECT((qelvo_addAcsObjList(l_.acs[t], name.c(), oper, flag) != nullptr) == expected);
            }
            break;
        case 6:
            if (!full) {
                const unsigned t = r % kAcsRoots;
                const auto i = position(model_.acs[t].size(), a.number<uint8_t>());
                const Text name = asText(a.maybeText());
                const Text access = asText(a.someText());
                const auto flag = a.number<uint32_t>();
                if (!i) break;
                AcsObjNode *obj = qt::records<AcsObjNode>(l_.acs[t]->link)[*i];
                const bool expected = model_.addAcsParam(model_.acs[t][*i], name, access, flag);
                FZ_EXPECT((qelvo_addAcsParamList(obj, name.c(), access.c(), flag) != nullptr) == expected);
            }
            break;
        case 7: {
            const Text name = asText(a.maybeText());
            const Text val = a.flip() ? kNull : asText(a.someText());
            const std::optional<size_t> expected = model_.holder(list, name, val);
            ObjNode *found = qelvo_getObjPtr(l_.obj[r], name.c(), val.c());
            // Compares addresses, not contents: where several objects match, a pointer to another
            // one than the model chose is wrong even if both look alike.
            FZ_EXPECT(found == (expected ? qt::records<ObjNode>(l_.obj[r]->link)[*expected] : nullptr));
            break;
        }
        case 8: {
            memset(value, 0x5A, sizeof value);
            // Goes one bit beyond the 16 bits of an identifier, so about half the draws name
            // nothing. 65576 must not be cut to 40 and then find an object of oid 40.
            const uint32_t oid = a.number<uint32_t>() % 0x20000, occurrence = a.below(4);
            const uint32_t paramId = a.number<uint32_t>() % 0x20000;
            const Param *expected = Model::byId(list, oid, occurrence, paramId);
            // The buffer is passed by reference, so its bytes are compared after the read has
            // filled it, in whatever order the arguments are evaluated.
            FZ_EXPECT(readAsExpected(qelvo_getValue(l_.obj[r], oid, occurrence, paramId, value), expected, value));
            break;
        }
        case 9: {
            memset(value, 0x5A, sizeof value);
            const Text piece = asText(a.text().c_str());
            const uint32_t occurrence = a.below(4);
            const Text name = asText(a.someText());
            const Param *expected = Model::byName(list, piece.s, occurrence, name.s);
            FZ_EXPECT(readAsExpected(qelvo_getValueNameBased(l_.obj[r], piece.c(), occurrence, name.c(), value),
                                     expected, value));
            break;
        }
        case 10: {
            const uint32_t oid = a.number<uint32_t>() % 0x20000, occurrence = a.below(4);
            const uint32_t paramId = a.number<uint32_t>() % 0x20000;
            const Text val = asText(a.maybeText());
            // The lookup may find nothing; its null goes on to setValue, which settles the
            // expected result. The function's name goes along because this model routine serves
            // both ways of setting a value.
            const int32_t expected =
                model_.setValue("qelvo_setValue", Model::byId(list, oid, occurrence, paramId), val);
            FZ_EXPECT(qelvo_setValue(l_.obj[r], oid, occurrence, paramId, val.c()) == expected);
            break;
        }
        case 11: {
            const Text piece = asText(a.text().c_str()), name = asText(a.text().c_str());
            const uint32_t occurrence = a.below(4);
            const Text val = asText(a.maybeText());
            const int32_t expected =
                model_.setValue("qelvo_setValueNameBased", Model::byName(list, piece.s, occurrence, name.s), val);
            FZ_EXPECT(qelvo_setValueNameBased(l_.obj[r], piece.c(), occurrence, name.c(), val.c()) == expected);
            break;
        }
        case 12:
            if (!full) {
                const auto i = position(list.size(), a.number<uint8_t>());
                // Random text would rarely name an object, so half the time the name is taken from
                // the list. With an empty list no choice is drawn.
                const Text objName = asText(i && a.flip() ? list[*i].name.c_str() : a.text().c_str());
                const Text name = asText(a.text().c_str());
                const Text val = asText(a.maybeText());
                const auto id = a.number<uint16_t>();
                const auto flag = a.number<uint32_t>();
                const int32_t expected = model_.editNode(list, objName.s, name.s, val, id, flag);
                FZ_EXPECT(qelvo_editNode(l_.obj[r], objName.c(), name.c(), val.c(), id, flag) == expected);
            }
            break;
        case 13:
            if (!full) {
                const auto i = position(list.size(), a.number<uint8_t>());
                if (!i) break;
                const Text objName = asText(a.flip() ? list[*i].name.c_str() : a.text().c_str());
                const Text name = asText(a.text().c_str());
                const Text val = asText(a.maybeText());
                const auto id = a.number<uint16_t>();
                const auto flag = a.number<uint32_t>();
                ObjNode *obj = qt::records<ObjNode>(l_.obj[r]->link)[*i];
                // The call is given one object and no list to search, so a name other than that
                // object's own must fail and change nothing.
                const int32_t expected = list[*i].name == objName.s
                                             ? model_.editParams("qelvo_editSelfNode", list[*i], name.s, val, id, flag)
                                             : -1;
                FZ_EXPECT(qelvo_editSelfNode(obj, objName.c(), name.c(), val.c(), id, flag) == expected);
            }
            break;
        case 14: {
            const unsigned family = a.below(3);
            const std::string given = a.text();
            const unsigned which = a.number<uint8_t>();
            const bool existing = a.flip();
            // Of an object in the list, or a text of the input.
            auto nameIn = [&](const auto &models) {
                const auto i = position(models.size(), which);
                // Returned by value on purpose: removeFirst erases the very record the name came
                // from, and the library still needs the name afterwards.
                return i && existing ? models[*i].name : std::string(given.c_str());
            };
            auto removeFirst = [](auto &models, const std::string &name) {
                for (auto it = models.begin(); it != models.end(); ++it)
                    if (it->name == name) {
                        // Stops at the first match, so later objects of the same name stay.
                        // Leaving at once also matters because the erase has made the iterator
                        // invalid.
                        models.erase(it);
                        return;
                    }
            };
            int32_t got;
            if (family == 0) {
                const std::string name = nameIn(list);
                removeFirst(list, name);
                got = qelvo_delCurObj(l_.obj[r], name.c_str(), 0x004);
            } else if (family == 1) {
                auto &models = model_.attr[r % kAttrRoots];
                const std::string name = nameIn(models);
                removeFirst(models, name);
                got = qelvo_delCurObj(l_.attr[r % kAttrRoots], name.c_str(), 0x008);
            } else {
                auto &models = model_.acs[r % kAcsRoots];
                const std::string name = nameIn(models);
                removeFirst(models, name);
                got = qelvo_delCurObj(l_.acs[r % kAcsRoots], name.c_str(), 0x010);
            }
            // Removing a name that no object bears counts as success as well, so 0 is expected in
            // either case.
            FZ_EXPECT(got == 0);
            break;
        }
        case 15: {
            // Releasing the root too, a fresh one takes its place.
            const uint32_t mode = a.flip() ? QELVO_DEL_WITH_ROOT : a.below(5);
            const unsigned family = a.below(3);
            if (family == 0) {
                qelvo_delObj(l_.obj[r], 0x040, mode);
                list.clear();
                // The old root is gone, but check and later calls still go through this pointer.
                // In the other modes the root stays and the list is merely emptied.
                if (mode == QELVO_DEL_WITH_ROOT) l_.obj[r] = fz::newRoot<ObjNode>();
            } else if (family == 1) {
                qelvo_delObj(l_.attr[r % kAttrRoots], 0x018, mode);
                model_.attr[r % kAttrRoots].clear();
                if (mode == QELVO_DEL_WITH_ROOT) l_.attr[r % kAttrRoots] = fz::newRoot<ObjAttrNode>();
            } else {
                qelvo_delObj(l_.acs[r % kAcsRoots], 0x010, mode);
                model_.acs[r % kAcsRoots].clear();
                if (mode == QELVO_DEL_WITH_ROOT) l_.acs[r % kAcsRoots] = fz::newRoot<AcsObjNode>();
            }
            break;
        }
        case 16:
            // The root is released with its records whatever type word is drawn, so a fresh root
            // has to follow each time.
            qelvo_delParam(l_.only[r % kOnlyRoots], a.listType());
            model_.only[r % kOnlyRoots].clear();
            l_.only[r % kOnlyRoots] = fz::newRoot<ParamNode>();
            break;
        case 17: {
            // An object of this list, of another one, the root itself, or null.
            ObjNode *target = nullptr;
            std::optional<size_t> own;  // the target's place in this list
            switch (a.below(4)) {
                case 0:
                    if (auto i = position(model_.obj[s].size(), a.number<uint8_t>())) {
                        target = qt::records<ObjNode>(l_.obj[s]->link)[*i];
                        // Set only when the source is the same list; an object of another list
                        // must be refused and left where it is.
                        if (s == r) own = i;
                    }
                    break;
                case 1: target = l_.obj[r]; break;
                case 2: break;
                default:
                    own = position(list.size(), a.number<uint8_t>());
                    if (own) target = qt::records<ObjNode>(l_.obj[r]->link)[*own];
                    break;
            }
            // Changes the model alone; target still points to a live library object, which the
            // next call is to unlink and release.
            if (own) list.erase(list.begin() + static_cast<long>(*own));
            // The root itself, null and an object of another list all expect -1, and the
            // comparison after the call shows that nothing was removed.
            FZ_EXPECT(qelvo_delObjPtr(l_.obj[r], target) == (own ? 0 : -1));
            break;
        }
        case 18:
            if (!full) {
                const unsigned family = a.below(3);
                const unsigned which = a.number<uint8_t>();
                if (family == 0) copyObject(l_.obj, model_.obj, 0x004, r, s, which);
                else if (family == 1) copyObject(l_.attr, model_.attr, 0x008, r, s, which);
                else copyObject(l_.acs, model_.acs, 0x010, r, s, which);
            }
            break;
        case 19:
            if (!full) {
                // Into another list or into itself: the records there when the call began, once.
                auto appendCopies = [](auto &dst, const auto &src) {
                    // Source and destination may be one vector, and inserting a vector's own range
                    // into itself is undefined. With the copy, 3 records become 6.
                    const auto copies = src;
                    dst.insert(dst.end(), copies.begin(), copies.end());
                };
                const unsigned family = a.below(3);
                if (family == 0) {
                    // Both type words must lead to the same result, so the model does not look at
                    // which was drawn.
                    const uint32_t type = a.flip() ? 0x001 : 0x100;
                    appendCopies(list, model_.obj[s]);
                    qelvo_copyCompleteObjList(l_.obj[r], type, l_.obj[s]);
                } else if (family == 1) {
                    appendCopies(model_.attr[r % kAttrRoots], model_.attr[s % kAttrRoots]);
                    qelvo_copyCompleteObjList(l_.attr[r % kAttrRoots], 0x008, l_.attr[s % kAttrRoots]);
                } else {
                    appendCopies(model_.acs[r % kAcsRoots], model_.acs[s % kAcsRoots]);
                    qelvo_copyCompleteObjList(l_.acs[r % kAcsRoots], 0x010, l_.acs[s % kAcsRoots]);
                }
            }
            break;
        case 20:
            if (!full) {
                // Taken by value, because both indexes may name the same list and the insertion
                // would then read from the vector it enlarges.
                const auto copies = model_.only[s % kOnlyRoots];
                auto &dst = model_.only[r % kOnlyRoots];
                dst.insert(dst.end(), copies.begin(), copies.end());
                qelvo_copyParamList(l_.only[r % kOnlyRoots], l_.only[s % kOnlyRoots]);
            }
            break;
        case 21: {
            const auto i = position(model_.obj[s].size(), a.number<uint8_t>());
            const std::string name = i && a.flip() ? model_.obj[s][*i].name : std::string(a.text().c_str());
            const uint32_t type = a.listType();
            // Works on both model lists, which are the same one when r equals s, and must come
            // before the library call so that name and result refer to the state before the move.
            const int32_t expected = Model::move(list, model_.obj[s], name, type);
            FZ_EXPECT(qelvo_moveObjList(l_.obj[r], l_.obj[s], name.c_str(), type) == expected);
            break;
        }
        case 22:
            // Merging is tried between two different lists, and 0 is the one result accepted
            // unless a fault was reached.
            if (!full && r != s) {
                model_.merge(list, model_.obj[s]);
                FZ_EXPECT(qelvo_mergeObjList(l_.obj[r], l_.obj[s]) == 0);
            }
            break;
        case 23: store(l_.obj[r], list, static_cast<Place>(a.below(4))); break;
        case 24:
            if (!full) {
                const auto place = static_cast<Place>(a.below(4));
                // The model loads first, but the outcome depends on stored_ and the place alone,
                // so the library call cannot influence it.
                const int32_t expected = load(list, place);
                const int32_t got = qelvo_loadLocalDB(l_.obj[r], dbPath(place).c_str());
                FZ_EXPECT(got == expected);
            }
            break;
        case 25: {
            // Under ASan every enlargement of the dump buffer copies it whole,
            // so dumps of long lists would only make the run slow.
            if (records_ > kMaxDumped) break;
            const unsigned family = a.below(4);
            const uint32_t type = a.listType();
            fz::quietly([&] {
                // The type word tells the library what kind of root it was given, so a word from
                // another family is replaced before the call. Dumps return nothing to compare;
                // step checks that they left the lists alone.
                if (family == 0) qelvo_printObj(l_.obj[r], (type & QELVO_OBJ_KIND_MASK) ? type : 0);
                else if (family == 1)
                    qelvo_printObj(l_.attr[r % kAttrRoots], type == 0x008 || type == 0x018 ? type : 0x020);
                else if (family == 2) qelvo_printObj(l_.acs[r % kAcsRoots], type == 0x010 ? type : 0);
                else qelvo_printParamList(l_.only[r % kOnlyRoots]);
            });
            break;
        }
        // Reads the other way round from a truth value: 0 means empty and -1 means that objects
        // are there.
        case 26: FZ_EXPECT(qelvo_isEmptyObj(l_.obj[r]) == (list.empty() ? 0 : -1)); break;
        case 27:
            // No console sink: it would write to standard output between calls.
            model_.level = unlibqelvoLogLevel = a.number<uint16_t>();
            model_.type = unlibqelvoLogType = a.number<uint16_t>() & ~QELVO_LOG_CONSOLE;
            break;
        case 28: {
            // Counts from 1 to 40. No library call is made here, so the fault waits for a later
            // call to reach it.
            const size_t n = a.below(40) + 1;
            if (a.flip()) heap().failFrom(n);
            else heap().failAt(n);
            break;
        }
        case 29:
            files().failNext(static_cast<qt::Step>(a.below(static_cast<unsigned>(qt::Step::kCount))), a.below(8) + 1);
            break;
        // Without this, armed faults could keep sending calls to adopt; afterwards results are
        // compared with the model again.
        case 30: disarm(); break;
        default: {
            // Null arguments where the library promises the failure result.
            const char *name = a.maybeText();
            FZ_EXPECT(qelvo_addObjList(nullptr, name, 0, 0, 0, 0) == nullptr);
            FZ_EXPECT(qelvo_editNode(nullptr, "A", "p", "v", 0, 0) == -1);
            // stored_ is left as it is, so if this call did replace the file, a later load could
            // differ from the model.
            FZ_EXPECT(qelvo_storeLocalDB(nullptr, dbPath(static_cast<Place>(a.below(4))).c_str()) == -1);
            FZ_EXPECT(qelvo_moveObjList(l_.obj[r], l_.obj[s], nullptr, 0x004) == -1);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Both layers must be in place before Run creates its first root, or the count of live blocks
    // would not start from a known state.
    heap();
    files();
    FuzzedDataProvider in(data, size);
    Args args(in);
    {
        // The inner block ends the life of Run, and with it all lists, before the log settings are
        // put back.
        Run run;
        // The limit of 400 bounds the time one input can take; a shorter input ends the loop when
        // its bytes are used up.
        for (int calls = 0; calls < 400 && args.more(); ++calls) run.step(args);
        disarm();
    }
    // Case 27 may have changed these globals, and each input must start from the same settings if
    // it is to behave the same when run alone.
    unlibqelvoLogLevel = 5;
    unlibqelvoLogType = QELVO_LOG_SYSLOG;
    return 0;
}
