// Every operation that allocates, run once per allocation it makes with that
// allocation failing: the failure result, the one report of that allocation
// site, well-formed lists, and no block left beyond what the lists hold.
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qelvo_sys.h"
#include "qelvo_test.h"

namespace {

// ---- The lists every case works on ------------------------------------------

struct Lists {
    // Two roots of each family, so that an operation can have a source in one and a destination in
    // the other. Constructing this already takes eight heap blocks, which is why the block counts
    // below add kRoots to the number of records.
    qt::ObjRoot obj[2];
    qt::AttrRoot attr[2];
    qt::AcsRoot acs[2];
    qt::ParamRoot only[2];
    static constexpr size_t kRoots = 8;  // the roots are heap blocks too

    qt::TempDir dir;
    std::string out, err;  // what printing wrote

    std::string file(const char *name) const { return dir.file(name); }
};

// One record of any list, with every field it holds, so that two states can be
// compared and a record found again by the block it lives in.
struct Entry {
    // Only an identity: it is looked up among the logged allocations and stays usable for that
    // after the lists are gone, but must not be dereferenced then.
    const void *block;
    const void *parent;   // the object that holds a parameter, else null
    std::string text;     // list, kind and every field
    std::string message;  // what its append reports when memory runs out
};
using State = std::vector<Entry>;

template <class... Parts>
std::string cat(const Parts &...parts) {
    // A bar follows each part, the last one included, so cat("only", 0, "a") gives "only|0|a|" and
    // an empty text shows as two bars in a row. Neighbouring fields therefore cannot run together
    // and look equal.
    std::ostringstream out;
    ((out << parts << '|'), ...);
    return out.str();
}

// The report of a failed parameter-only append depends on which function
// appended it; the caller says which.
State stateOf(Lists &l, const std::string &onlyMessage = "{qelvo_paramListOnly} malloc failed\n") {
    // Takes a snapshot in a fixed order: list 0 before list 1, and within each the object,
    // attribute, ACS and parameter-only families, with an object directly ahead of its parameters.
    // Two snapshots can then be compared element by element, and a record that changed list or
    // position shows up as a difference.
    State s;
    for (int i = 0; i < 2; ++i) {
        for (ObjNode *o : qt::objects(l.obj[i])) {
            // Messages are compared character by character, so the space after the closing brace
            // in the object messages and its absence in the parameter messages both count.
            s.push_back({o, nullptr, cat("obj", i, o->name, o->sid, o->oid, o->objOper, o->flag),
                         "{qelvo_addObjList} malloc failed\n"});
            for (ParamNode *p : qt::params(o))
                s.push_back({p, o, cat("obj", i, " param", p->name, p->value, p->paramId, p->paramFlag),
                             "{qelvo_addParamList}malloc failed\n"});
        }
        for (ObjAttrNode *o : qt::records<ObjAttrNode>(l.attr[i]->link)) {
            s.push_back({o, nullptr, cat("attr", i, o->name, o->webName, o->objFlag),
                         "{qelvo_addObjAttrList} malloc failed\n"});
            for (ParamAttrNode *p : qt::records<ParamAttrNode>(o->paramList))
                s.push_back({p, o,
                             cat("attr", i, " param", p->name, p->profile, p->webName, p->validVal, p->value, p->minVal,
                                 p->maxVal, p->minLen, p->maxLen, p->flag),
                             "{qelvo_addParamAttrList}malloc failed\n"});
        }
        for (AcsObjNode *o : qt::records<AcsObjNode>(l.acs[i]->link)) {
            s.push_back(
                {o, nullptr, cat("acs", i, o->name, o->objOper, o->objFlag), "{qelvo_addAcsObjList} malloc failed\n"});
            for (AcsParamNode *p : qt::records<AcsParamNode>(o->paramList))
                s.push_back({p, o, cat("acs", i, " param", p->name, p->accessList, p->flag),
                             "{qelvo_addAcsParamList}malloc failed\n"});
        }
        // These records have no owning object, so their parent is null and only the failure of
        // their own allocation removes them from an expected state.
        for (ParamNode *p : qt::records<ParamNode>(l.only[i].get()->link))
            s.push_back({p, nullptr, cat("only", i, p->name, p->value, p->paramId, p->paramFlag), onlyMessage});
    }
    return s;
}

// Separate runs place their records in different blocks, so states from two runs are compared by
// text alone.
std::vector<std::string> textsOf(const State &s) {
    std::vector<std::string> out;
    for (const Entry &e : s) out.push_back(e.text);
    return out;
}

::testing::AssertionResult allWellFormed(Lists &l) {
    // Stops at the first malformed list and adds its family and index to the failure text, since
    // the check itself does not know which of the eight lists it was given.
    for (int i = 0; i < 2; ++i) {
        if (auto r = qt::wellFormed(l.obj[i].get()); !r) return r << " (obj" << i << ")";
        if (auto r = qt::wellFormed(l.attr[i].get()); !r) return r << " (attr" << i << ")";
        if (auto r = qt::wellFormed(l.acs[i].get()); !r) return r << " (acs" << i << ")";
        if (auto r = qt::wellFormed(l.only[i].get()); !r) return r << " (only" << i << ")";
    }
    return ::testing::AssertionSuccess();
}

// Notes the block each allocation of the library returns, in order, on top
// of whatever heap is installed.
class AllocationLog {
public:
    // The current heap functions are saved before they are replaced, and the replacements call
    // them. Only one log may exist at a time, because the static callbacks reach it through self_.
    // It must also end before the heap beneath it does, or its destructor would put back functions
    // of a heap that is gone.
    AllocationLog() : saved_(qelvo::sys::heap) {
        self_ = this;
        qelvo::sys::heap = {logCalloc, logRealloc, saved_.free};
    }
    ~AllocationLog() {
        qelvo::sys::heap = saved_;
        self_ = nullptr;
    }
    AllocationLog(const AllocationLog &) = delete;
    AllocationLog &operator=(const AllocationLog &) = delete;

    // The allocation (numbered from 1) that last returned each block.
    std::map<const void *, size_t> numbers() const {
        std::map<const void *, size_t> out;
        // A later allocation overwrites an earlier one at the same address: if three calls return
        // A, B and A, then A maps to 3 and B to 2. A record built in a block that a temporary
        // buffer used before thus gets the number of its own allocation.
        for (size_t i = 0; i < blocks_.size(); ++i) out[blocks_[i]] = i + 1;
        return out;
    }
    size_t count() const { return blocks_.size(); }

private:
    static void *logCalloc(size_t n, size_t size) {
        void *block = self_->saved_.calloc(n, size);
        // The vector grows through the standard allocator and not through sys::heap, so taking
        // notes adds no allocations to the count.
        self_->blocks_.push_back(block);
        return block;
    }
    static void *logRealloc(void *old, size_t size) {
        void *block = self_->saved_.realloc(old, size);
        self_->blocks_.push_back(block);
        return block;
    }

    static AllocationLog *self_;
    qelvo::sys::Heap saved_;
    std::vector<const void *> blocks_;
};
AllocationLog *AllocationLog::self_ = nullptr;

// ---- Fixture contents ----------------------------------------------------------

void twoObjects(Lists &l) {
    // Four records, in the order Device.A, p, q, Device.B. Copying the first object therefore
    // takes three allocations and copying the whole list four, and Device.B is an object without
    // parameters for the append cases to fill.
    qt::addObjects(l.obj[0], {{.name = "Device.A",
                               .oid = 5,
                               .params = {{"p", 7, "one", 3}, {"q", 0xFFFF, "", 0}},
                               .sid = 1,
                               .objOper = -2,
                               .flag = 0x80000001u},
                              {.name = "Device.B", .oid = 6, .params = {}, .sid = 2}});
}

void attrObject(Lists &l) {
    // Also four records. The first parameter fills every text, one of them with 600 characters,
    // while the second has only a name and passes NULL for the others.
    qt::addObjects(
        l.attr[0],
        {{.name = "Attr",
          .webName = "web",
          .objFlag = 9,
          .params = {{"p", "prof", "pweb", qt::text(600), "val", -1, 10, 0, 64, 0xFFFFFFFFu}, {.name = "q"}}},
         {.name = "Bare"}});
}

void acsObject(Lists &l) {
    // Mirrors the attribute fixture, with one object holding two parameters and a bare one, so
    // both families share the same allocation counts. The second parameter passes NULL as its
    // access list.
    qt::addObjects(l.acs[0], {{.name = "Acs",
                               .objOper = 4,
                               .objFlag = 0x10,
                               .params = {{"p", "Subscriber", 0x1000}, {.name = "q", .flag = 0x3000}}},
                              {.name = "Bare"}});
}

void threeOnly(Lists &l) {
    // The three records cover a short value, a NULL value and one of 127 characters, so that a
    // copy meets all of them.
    qelvo_paramListOnly(l.only[0], "a", 1, "x", 1);
    qelvo_paramListOnly(l.only[0], "b", 2, nullptr, 2);
    qelvo_paramListOnly(l.only[0], "c", 3, qt::text(127).c_str(), 3);
}

// Source and destination of a merge that allocates at every kind of site: an
// appended parameter, a copied object with parameters, a copied bare object;
// and that sets a value and takes over identifiers without allocating.
void mergeLists(Lists &l) {
    qt::addObjects(l.obj[0], {{"Dev.", 1, {{"p", 1, "old", 1}}, 1, 1, 1}, {"Bare.", 2, {}, 2, 2, 2}});
    // Dev and Bare are to match the destination's names despite the missing final dot. What
    // remains to be allocated is q, New with x and y, and Lone, which makes the five allocations
    // that the merge case expects.
    qt::addObjects(l.obj[1], {{"Dev", 9, {{"p", 9, "new", 9}, {"q", 8, "added", 8}}, 9, 9, 9},
                              {"New", 4, {{"x", 1, "1", 1}, {"y", 2, "2", 2}}, 3, 5, 6},
                              {"Bare", 7, {}, 7, 7, 7},
                              {"Lone", 5, {}, 5, 5, 5}});
}

// The same merge with a destination large enough for the merge to index it:
// the index is its first allocation, and without it the merge walks the
// lists to the same end, reporting nothing.
void indexedMergeLists(Lists &l) {
    mergeLists(l);
    for (int i = 0; i < 8; ++i) qt::addObjects(l.obj[0], {{"Other" + std::to_string(i) + ".", 0, {{"p", 1, "o", 1}}}});
}

// Six of these lines allocate: the three objects, Name, Empty and IP_Address. The repeated Name
// and the line without an equals sign add no record, so a failure at the fourth allocation leaves
// Device. with its two parameters and nothing after it.
const char kDbText[] =
    "Object_0=Device.\n"
    "Name_0=box\n"
    "Name_0=router\n"  // sets the value again: no allocation
    "Empty_0=\n"
    "Object_1=Device.LAN.\n"
    "no value line\n"
    "IP_Address_1=192.168.1.1\n"
    "Object_2=Device.WAN.\n";

// What storing the twoObjects fixture must produce. The suffix of a parameter is the position of
// its object in the list, and an empty value keeps its line; identifiers and flags are not
// written.
const char kStored[] =
    "Object_0=Device.A\n"
    "p_0=one\n"
    "q_0=\n"
    "Object_1=Device.B\n";

// An object with more parameters than the loader tells apart by its bit
// filter: it keeps a set of their names, grown once on the way, and finds a
// repeated name there (repeated at once, so that a stop later in the file
// leaves the same value); the next object starts without one.
std::string wideDbText() {
    std::string text = "Object_0=Device.Wide.\n";
    for (int i = 0; i < 100; ++i) text += "P" + std::to_string(i) + "_0=" + std::to_string(i) + "\n";
    // The repeated P99 only sets a value, and the last two lines add an object and a parameter.
    // Together with creating the name set and growing it once, this gives the case's 1 + 100 + 2 +
    // 1 + 1 = 105 allocations.
    text += "P99_0=again\nObject_1=Device.Next.\nP99_1=fresh\n";
    return text;
}

// Reduces a returned node to 1 or 0, because the table holds its expected results as numbers and
// the address differs from run to run.
long ptr(const void *p) { return p != nullptr ? 1 : 0; }

// ---- The operations --------------------------------------------------------------

// What a failed allocation leaves, compared with the successful run.
enum class OnFailure {
    kDropRecord,  // the record it would have become is missing (with its parameters)
    kStop,        // the operation stops: records of later allocations are missing too
    kUnchanged,   // every list is as it was before the operation
};

// One row of the sweep. The setup fills fresh lists, run performs the operation under test, and
// the remaining fields say what a full run and a run with one failed allocation must give. The
// same setup is repeated for every failure, so it has to produce the same lists each time.
struct SweepCase {
    const char *name;
    std::function<void(Lists &)> setup;
    std::function<long(Lists &)> run;
    // Must be exact: the successful run is checked against it, and it is also the number of
    // failures that are then tried.
    size_t allocations;  // made by a successful run
    long okResult;
    long failResult;
    OnFailure onFailure;
    std::string onlyMessage = "{qelvo_paramListOnly} malloc failed\n";
    // Report of a failed allocation that is not a record ("" when none).
    std::function<std::string(const Lists &)> otherMessage = [](const Lists &) { return std::string(); };
    // Runs after the successful run with false and after each failing run with true, for effects
    // outside the lists such as printed text or files.
    std::function<void(Lists &, bool failed)> check = [](Lists &, bool) {};
    int otherSeverity = 3;  // of otherMessage
};

void printChecked(Lists &l, bool failed) {
    if (failed) {
        EXPECT_EQ(l.err, "");
    } else {
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix. A failed print leaves standard error empty, without even the heading, while
        // the closing line on standard output appears in both cases.
        EXPECT_EQ(l.err.rfind("\n @@@ PRINT OBJLIST START @@@\n", 0), 0u) << l.err;
    }
    EXPECT_EQ(l.out, "\n @@@@@@ PRINT OBJLIST END @@@@@@\n");
}

void storeChecked(Lists &l, bool failed) {
    EXPECT_EQ(qt::readFile(l.file("store.db")), failed ? std::string("old content\n") : std::string(kStored));
    // The directory may hold nothing but the target, whether the store succeeded or not, so a
    // temporary file left behind would fail here.
    EXPECT_EQ(l.dir.entries(), std::vector<std::string>{"store.db"});
}

// A load of the file setup writes; its two line buffers are no records, so
// that their failure is the load's own.
SweepCase loadSweep(const char *name, std::function<void(Lists &)> setup, size_t allocations) {
    return {.name = name,
            .setup = std::move(setup),
            .run = [](Lists &l) { return long{qelvo_loadLocalDB(l.obj[0], l.file("load.db").c_str())}; },
            .allocations = allocations,
            .okResult = 0,
            .failResult = -1,
            .onFailure = OnFailure::kStop,
            .otherMessage = [](const Lists &) { return std::string("{qelvo_loadLocalDB}malloc failed\n"); },
            .otherSeverity = 2};
}

std::vector<SweepCase> sweepCases() {
    const auto none = [](Lists &) {};
    const std::string addParamMessage = "{qelvo_addParam}malloc failed\n";
    return {
        {"addObjList", none, [](Lists &l) { return ptr(qelvo_addObjList(l.obj[0], "A", 1, 2, 3, 4)); }, 1, 1, 0,
         OnFailure::kDropRecord},
        {"addParamList", twoObjects,
         [](Lists &l) { return ptr(qelvo_addParamList(qt::objects(l.obj[0])[1], "r", 1, "v", 2)); }, 1, 1, 0,
         OnFailure::kDropRecord},
        {"paramListOnly", none, [](Lists &l) { return ptr(qelvo_paramListOnly(l.only[0], "a", 1, "v", 2)); }, 1, 1, 0,
         OnFailure::kDropRecord},
        {"addObjAttrList", none, [](Lists &l) { return ptr(qelvo_addObjAttrList(l.attr[0], "A", "w", 1)); }, 1, 1, 0,
         OnFailure::kDropRecord},
        {"addParamAttrList", attrObject,
         [](Lists &l) {
             auto *obj = qt::records<ObjAttrNode>(l.attr[0]->link)[1];
             return ptr(qelvo_addParamAttrList(obj, "r", "p", "w", "vv", "v", 1, 2, 3, 4, 5));
         },
         1, 1, 0, OnFailure::kDropRecord},
        {"addAcsObjList", none, [](Lists &l) { return ptr(qelvo_addAcsObjList(l.acs[0], "A", 1, 2)); }, 1, 1, 0,
         OnFailure::kDropRecord},
        {"addAcsParamList", acsObject,
         [](Lists &l) {
             return ptr(qelvo_addAcsParamList(qt::records<AcsObjNode>(l.acs[0]->link)[1], "r", "all", 0x2000));
         },
         1, 1, 0, OnFailure::kDropRecord},
        // Editing reports a refused append through qelvo_addParamList and still succeeds.
        {"editNode appends", twoObjects,
         [](Lists &l) { return long{qelvo_editNode(l.obj[0], "Device.B", "r", "v", 1, 2)}; }, 1, 0, 0,
         OnFailure::kDropRecord},
        {"editNode null value appends", twoObjects,
         [](Lists &l) { return long{qelvo_editNode(l.obj[0], "Device.A", "p", nullptr, 1, 2)}; }, 1, 0, 0,
         OnFailure::kDropRecord},
        {"editSelfNode appends", twoObjects,
         [](Lists &l) { return long{qelvo_editSelfNode(qt::objects(l.obj[0])[0], "Device.A", "r", "v", 1, 2)}; }, 1, 0,
         0, OnFailure::kDropRecord},
        {"copyObjList object kind", twoObjects,
         [](Lists &l) {
             qelvo_copyObjList(l.obj[1], QELVO_OBJ_KIND, qt::objects(l.obj[0])[0]);
             return 0L;
         },
         3, 0, 0, OnFailure::kDropRecord},
        {"copyObjList into its own list", twoObjects,
         [](Lists &l) {
             qelvo_copyObjList(l.obj[0], 0x001, qt::objects(l.obj[0])[0]);
             return 0L;
         },
         3, 0, 0, OnFailure::kDropRecord},
        {"copyObjList attribute kind", attrObject,
         [](Lists &l) {
             qelvo_copyObjList(l.attr[1], QELVO_ATTR_KIND, qt::records<ObjAttrNode>(l.attr[0]->link)[0]);
             return 0L;
         },
         3, 0, 0, OnFailure::kDropRecord},
        {"copyObjList ACS kind", acsObject,
         [](Lists &l) {
             qelvo_copyObjList(l.acs[1], QELVO_ACS_KIND, qt::records<AcsObjNode>(l.acs[0]->link)[0]);
             return 0L;
         },
         3, 0, 0, OnFailure::kDropRecord},
        {"copyCompleteObjList object kind", twoObjects,
         [](Lists &l) {
             qelvo_copyCompleteObjList(l.obj[1], QELVO_OBJ_KIND, l.obj[0]);
             return 0L;
         },
         4, 0, 0, OnFailure::kDropRecord},
        {"copyCompleteObjList into itself", twoObjects,
         [](Lists &l) {
             qelvo_copyCompleteObjList(l.obj[0], QELVO_OBJ_KIND, l.obj[0]);
             return 0L;
         },
         4, 0, 0, OnFailure::kDropRecord},
        {"copyCompleteObjList attribute kind", attrObject,
         [](Lists &l) {
             qelvo_copyCompleteObjList(l.attr[1], 0x018, l.attr[0]);
             return 0L;
         },
         4, 0, 0, OnFailure::kDropRecord},
        {"copyCompleteObjList ACS kind", acsObject,
         [](Lists &l) {
             qelvo_copyCompleteObjList(l.acs[1], QELVO_ACS_KIND, l.acs[0]);
             return 0L;
         },
         4, 0, 0, OnFailure::kDropRecord},
        {"copyParamList", threeOnly,
         [](Lists &l) {
             qelvo_copyParamList(l.only[1], l.only[0]);
             return 0L;
         },
         3, 0, 0, OnFailure::kDropRecord, addParamMessage},
        {"copyParamList into itself", threeOnly,
         [](Lists &l) {
             qelvo_copyParamList(l.only[0], l.only[0]);
             return 0L;
         },
         3, 0, 0, OnFailure::kDropRecord, addParamMessage},
        // A move that cannot copy the whole object changes nothing.
        {"moveObjList", twoObjects,
         [](Lists &l) { return long{qelvo_moveObjList(l.obj[1], l.obj[0], "Device.A", QELVO_OBJ_KIND)}; }, 3, 0, -1,
         OnFailure::kUnchanged},
        {"moveObjList within one list", twoObjects,
         [](Lists &l) { return long{qelvo_moveObjList(l.obj[0], l.obj[0], "Device.A", 0x100)}; }, 3, 0, -1,
         OnFailure::kUnchanged},
        {"mergeObjList", mergeLists, [](Lists &l) { return long{qelvo_mergeObjList(l.obj[0], l.obj[1])}; }, 5, 0, 0,
         OnFailure::kDropRecord},
        {"mergeObjList through its index", indexedMergeLists,
         [](Lists &l) { return long{qelvo_mergeObjList(l.obj[0], l.obj[1])}; }, 1 + 5, 0, 0, OnFailure::kDropRecord},
        loadSweep(
            "loadLocalDB", [](Lists &l) { qt::writeFile(l.file("load.db"), kDbText); }, 8),
        loadSweep(
            "loadLocalDB after existing objects",
            [](Lists &l) {
                twoObjects(l);
                qt::writeFile(l.file("load.db"), kDbText);
            },
            8),
        loadSweep(
            "loadLocalDB of a wide object", [](Lists &l) { qt::writeFile(l.file("load.db"), wideDbText()); },
            2 + 1 + 100 + 2 + 1 + 1),
        {"storeLocalDB",
         [](Lists &l) {
             twoObjects(l);
             qt::writeFile(l.file("store.db"), "old content\n");
         },
         [](Lists &l) { return long{qelvo_storeLocalDB(l.obj[0], l.file("store.db").c_str())}; }, 1, 0, -1,
         OnFailure::kUnchanged, "",
         [](const Lists &l) {
             return "{qelvo_storeLocalDB}Failed to open file for writing : " + l.file("store.db") + "\n";
         },
         storeChecked},
        // The print buffer: its creation and every enlargement (one per line).
        {"printObj object kind", twoObjects,
         [](Lists &l) {
             l.out = qt::captureStdout([&] { l.err = qt::captureStderr([&] { qelvo_printObj(l.obj[0], 4); }); });
             return 0L;
         },
         1 + 16 + 6 + 1, 0, 0, OnFailure::kUnchanged, "", [](const Lists &) { return std::string(); }, printChecked},
        {"printObj object kind, empty list", none,
         [](Lists &l) {
             l.out = qt::captureStdout([&] { l.err = qt::captureStderr([&] { qelvo_printObj(l.obj[0], 0x002); }); });
             return 0L;
         },
         2, 0, 0, OnFailure::kUnchanged, "", [](const Lists &) { return std::string(); }, printChecked},
    };
}

// Each failure is also run with reporting gated off and with the console as
// the only sink: the result and the lists are the same either way.
struct Reporting {
    const char *name;
    uint16_t level, type;
};
// A lost record is reported with severity 2 and other failures with 3, or 2 for the wide load.
// Levels 5 and 3 let both through, and level 1 lets neither through.
const Reporting kReporting[] = {{"system log", 5, QELVO_LOG_SYSLOG},
                                {"level 1: nothing reported", 1, QELVO_LOG_SYSLOG},
                                {"console only", 3, QELVO_LOG_CONSOLE}};

// Each case first runs undisturbed, to learn which record every allocation turned into. From that,
// the state expected after losing allocation n is computed, and the case is then run again for
// each n under each reporting setting. This relies on the operation allocating in the same order
// every time.
TEST(AllocationSweep, EveryAllocationOfEveryOperationFails) {
    size_t sites = 0;
    const auto cases = sweepCases();
    for (const SweepCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The successful run: how many allocations, and which record each became.
        State success;
        std::map<const void *, size_t> numberOf;
        std::vector<std::string> before;
        {
            // Declared ahead of the lists because locals are destroyed in reverse: the roots are
            // freed while this heap is still installed.
            qt::Heap heap;
            Lists lists;
            c.setup(lists);
            before = textsOf(stateOf(lists, c.onlyMessage));
            qt::clearSyslog();
            long result;
            {
                // Limited to the operation itself, so blocks from the setup get no number and the
                // log is gone before the lists are inspected.
                AllocationLog log;
                result = c.run(lists);
                ASSERT_EQ(log.count(), c.allocations);
                numberOf = log.numbers();
            }
            ASSERT_EQ(result, c.okResult);
            ASSERT_TRUE(qt::syslogEntries().empty()) << qt::syslogEntries()[0].text;
            c.check(lists, false);
            success = stateOf(lists, c.onlyMessage);
            // Every live block must be a root or a record. Two copies of the four-record fixture
            // give 8 + 8 = 16, and a working buffer that was not freed would make it 17.
            ASSERT_EQ(heap.liveBlocks(), Lists::kRoots + success.size());
        }
        const auto number = [&](const void *block) {
            // Allocations count from 1, which leaves 0 to mean a block that the run did not
            // allocate, as well as the null parent of an object.
            auto it = numberOf.find(block);
            return it == numberOf.end() ? size_t{0} : it->second;
        };

        for (size_t n = 1; n <= c.allocations; ++n) {
            // The record the failed allocation would have become, if any.
            const Entry *failed = nullptr;
            // Finding no record means that allocation n was a working buffer, such as the print
            // buffer or the loader's name set. The pointer stays valid because success is not
            // changed any more.
            for (const Entry &e : success)
                if (number(e.block) == n) failed = &e;
            std::vector<std::string> expected;
            switch (c.onFailure) {
                case OnFailure::kUnchanged: expected = before; break;
                case OnFailure::kDropRecord:
                    // Parameters go with their object. When a whole list is copied as A, p, q, B,
                    // losing allocation 1 leaves only the copy of B, losing 2 leaves A, q and B,
                    // and losing 4 leaves A, p and q. Objects have number 0 as parent and so never
                    // match here.
                    for (const Entry &e : success)
                        if (number(e.block) != n && number(e.parent) != n) expected.push_back(e.text);
                    break;
                case OnFailure::kStop:
                    // Keeps records from the setup, which have number 0, and those allocated
                    // before the failure. With n = 4, allocations 1 to 3 remain.
                    for (const Entry &e : success)
                        if (number(e.block) == 0 || number(e.block) < n) expected.push_back(e.text);
                    break;
            }
            const int severity = failed != nullptr ? 2 : c.otherSeverity;

            for (const Reporting &reporting : kReporting) {
                SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(c.allocations) + ", " +
                             reporting.name);
                qt::LogSettings logs(reporting.level, reporting.type);
                qt::Heap heap;
                Lists lists;
                c.setup(lists);
                // Asked for only after the lists exist, since the text may name a file in their
                // directory.
                const std::string message = failed != nullptr ? failed->message : c.otherMessage(lists);
                const bool shown = !message.empty() && reporting.level >= severity;
                qt::clearSyslog();
                // Armed after the setup, so the roots and the fixture records are complete and the
                // failure falls within the operation.
                heap.failAt(n);
                long result = 0;
                std::string console;
                // Standard output is captured here only when a console message is due. The print
                // cases expect no message, so their own capture inside run is never nested in this
                // one.
                if (shown && (reporting.type & 2)) console = qt::captureStdout([&] { result = c.run(lists); });
                else result = c.run(lists);
                heap.failNone();

                EXPECT_EQ(result, c.failResult);
                std::vector<std::string> reported;
                for (const auto &e : qt::syslogEntries()) {
                    reported.push_back(qt::withoutLine(e.text));
                    EXPECT_EQ(e.priority, severity) << e.text;
                }
                // Comparing whole vectors demands exactly one report when the system log is
                // selected and the level admits it, and none otherwise. A second report for the
                // same failure is an error too.
                EXPECT_EQ(reported, shown && (reporting.type & 1) ? std::vector<std::string>{message}
                                                                  : std::vector<std::string>{});
                if (shown && (reporting.type & 2)) {
                    std::smatch line;
                    // The message ends in a newline ahead of the colour reset, so the group uses
                    // [^]*, which matches newlines in this grammar where a dot would not.
                    const std::regex form(severity == 2 ? "^\\x1b\\[31m<[^>]*> \\[CRITICAL\\] ([^]*)\\x1b\\[0m$"
                                                        : "^\\x1b\\[38;5;214m<[^>]*> \\[ERROR\\] ([^]*)\\x1b\\[0m$");
                    ASSERT_TRUE(std::regex_match(console, line, form)) << console;
                    EXPECT_EQ(qt::withoutLine(line[1]), message);
                }
                EXPECT_TRUE(allWellFormed(lists));
                const State now = stateOf(lists, c.onlyMessage);
                EXPECT_EQ(textsOf(now), expected);
                // Counted against the lists as they are now, so a record that was dropped or only
                // half built must have given its block back.
                EXPECT_EQ(heap.liveBlocks(), Lists::kRoots + now.size());
                c.check(lists, true);
            }
            // Counts each failing allocation once, although it was run under three reporting
            // settings.
            ++sites;
        }
    }
    std::printf("allocation-failure sweep: %zu operations, %zu allocation sites\n", cases.size(), sites);
}

// Operations that promise not to use the heap at all.
TEST(AllocationSweep, OperationsWithoutHeapUse) {
    struct Case {
        const char *name;
        std::function<void(Lists &)> run;
    };
    const Case cases[] = {
        {"lookups and updates",
         [](Lists &l) {
             char value[128];
             qelvo_getObjPtr(l.obj[0], "p", nullptr);
             qelvo_getValue(l.obj[0], 5, 0, 7, value);
             qelvo_getValueNameBased(l.obj[0], "A", 1, "p", value);
             qelvo_setValue(l.obj[0], 5, 0, 7, "two");
             qelvo_setValueNameBased(l.obj[0], "", 0, "q", "three");
         }},
        {"editing existing parameters",
         [](Lists &l) {
             // Both parameters exist, so their values are replaced in place. An unknown name or a
             // null value would append a record and allocate, as the sweep's editing cases show.
             qelvo_editNode(l.obj[0], "Device.A", "p", "x", 0, 0);
             qelvo_editSelfNode(qt::objects(l.obj[0])[0], "Device.A", "q", "", 0, 0);
         }},
        {"attribute, ACS and parameter-only prints",
         [](Lists &l) {
             // Unlike the object print, which builds its text in a growing buffer, these three
             // must get by without the library's heap.
             qt::captureStderr([&] {
                 qelvo_printObj(l.attr[0], QELVO_ATTR_KIND);
                 qelvo_printObj(l.acs[0], QELVO_ACS_KIND);
                 qelvo_printParamList(l.only[0]);
             });
         }},
        // Every source object and parameter is already in the destination.
        {"merging what the destination holds", [](Lists &l) { qelvo_mergeObjList(l.obj[1], l.obj[0]); }},
        {"deletions",
         [](Lists &l) {
             qelvo_delCurObj(l.obj[0], "Device.B", QELVO_OBJ_KIND);
             qelvo_delCurObj(l.attr[0], "Bare", QELVO_ATTR_KIND);
             // Device.B is already gone at this point, which does not matter because index 0 is
             // Device.A either way.
             qelvo_delObjPtr(l.obj[0], qt::objects(l.obj[0])[0]);
             // The root has to stay, because its owner in Lists still releases it and the block
             // count below includes all eight roots.
             qelvo_delObj(l.acs[0], QELVO_ACS_KIND, QELVO_DEL_KEEP_ROOT);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::Heap heap;
        Lists lists;
        twoObjects(lists);
        attrObject(lists);
        acsObject(lists);
        threeOnly(lists);
        // Gives the second list the same objects and parameters as the first, which is what lets
        // the merge case find everything present.
        qelvo_copyCompleteObjList(lists.obj[1], QELVO_OBJ_KIND, lists.obj[0]);
        // Read after the fixtures are built. They make 4 + 4 + 4 + 3 + 4 = 19 records, so 27
        // blocks are live here including the roots, and only allocations made by the operation can
        // move the counter.
        const size_t before = heap.allocations();
        c.run(lists);
        EXPECT_EQ(heap.allocations(), before);
        EXPECT_TRUE(allWellFormed(lists));
        // The lists are walked again after the operation, so for the deletions this proves that
        // the blocks of removed records were freed.
        EXPECT_EQ(heap.liveBlocks(), Lists::kRoots + stateOf(lists).size());
    }
}

}  // namespace
