// The local database file: its exact format, how every kind of line loads,
// what the store refuses, and how a replaced path (mode, links, special files)
// looks afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelvo_test.h"

using namespace std::string_literals;

namespace {

// A list as plain values, apart from the library's nodes: tests write their input in it, and build
// turns it into nodes.
struct Obj {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
};
using List = std::vector<Obj>;

// The assertions return from build alone, so after a failure the calling test goes on with a
// partly built root. Numeric fields are given as 0, as a load leaves them.
void build(ObjNode *root, const List &list) {
    for (const Obj &o : list) {
        ObjNode *obj = qelvo_addObjList(root, o.name.c_str(), 0, 0, 0, 0);
        ASSERT_NE(obj, nullptr) << o.name;
        for (const auto &[name, value] : o.params)
            ASSERT_NE(qelvo_addParamList(obj, name.c_str(), 0, value.c_str(), 0), nullptr) << name;
    }
}

// "A[p=1,q=2];B[]": names and values in list order.
std::string shape(ObjNode *root) {
    // Texts go in unescaped, so a value "=x=y=" of p shows as p==x=y=, and a text with ',' or ';'
    // could look like two entries.
    std::string out;
    for (ObjNode *o : qt::objects(root)) {
        if (!out.empty()) out += ';';
        out += o->name;
        out += '[';
        const char *sep = "";
        for (ParamNode *p : qt::params(o)) {
            out += sep;
            out += p->name;
            out += '=';
            out += p->value;
            sep = ",";
        }
        out += ']';
    }
    return out;
}

// Prefixes and texts of the messages, put together as the library logs them and compared whole, so
// blanks before a newline count. The null root text follows either prefix.
const std::string kStore = "{qelvo_storeLocalDB}";
const std::string kLoad = "{qelvo_loadLocalDB}";
const std::string kObjIndex = kLoad + "Illegal Object Index \n";
const std::string kParamIndex = kLoad + "Parameter Index not equal to Object Index \n";
const std::string kNullRoot = "ERROR Null Pointer WlObj, can't return data \n";

std::string openWriteFailed(const std::string &path) {
    return kStore + "Failed to open file for writing : " + path + "\n";
}

// Inode and mode together show whether a path was left alone: a file renamed over it would bring
// an inode of its own.
struct Identity {
    ino_t inode;
    mode_t mode;
    bool operator==(const Identity &) const = default;
};

Identity identity(const std::string &path) {
    // lstat looks at the path itself, so a link is not followed. EXPECT_EQ is needed because
    // ASSERT_EQ cannot return from a function with a result; on failure the zeroed struct is
    // returned.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mode};
}

// Suites are named in lower case so that "ctest -R localdb" picks them all.
class localdb : public ::testing::Test {
protected:
    void SetUp() override { qt::clearSyslog(); }

    // Loads `content` from a file into root and returns the result.
    int32_t load(ObjNode *root, const std::string &content) {
        const std::string path = dir.file("load.db");
        qt::writeFile(path, content);
        // Cleared last, so that the messages a test reads afterwards come from this load and not
        // from building a list.
        qt::clearSyslog();
        return qelvo_loadLocalDB(root, path.c_str());
    }

    // A file, what loading it returns, the list it leaves and the messages.
    struct LoadCase {
        const char *what;
        std::string file;
        int32_t result;
        // After a failed load this is what had been added before the bad line, as a load does not
        // undo its work.
        std::string shape;
        std::vector<std::string> messages;
    };

    // Loads c.file into a fresh root and checks result, list, messages and shape.
    void expectLoad(const LoadCase &c) {
        qt::ObjRoot root;
        EXPECT_EQ(load(root, c.file), c.result) << c.what;
        EXPECT_EQ(shape(root), c.shape) << c.what;
        EXPECT_EQ(qt::syslogTextsWithoutLines(), c.messages) << c.what;
        // Checked after failures as well, since the caller keeps the root with its partial list
        // and still has to free it.
        EXPECT_TRUE(qt::wellFormed(root)) << c.what;
    }

    // The bytes that storing `list` writes.
    std::string stored(const List &list) {
        qt::ObjRoot root;
        build(root, list);
        const std::string path = dir.file("store.db");
        EXPECT_EQ(qelvo_storeLocalDB(root, path.c_str()), 0);
        return qt::readFile(path);
    }

    // The tests read the library's messages back through the syslog helpers, so logging goes there
    // while the fixture lives.
    qt::LogSettings log{5, QELVO_LOG_SYSLOG};
    // GoogleTest makes a new fixture object for each test, so no test sees another's files.
    qt::TempDir dir;
};

// ---- Format --------------------------------------------------------------

TEST_F(localdb, StoreWritesObjectLinesFollowedByTheirParameterLines) {
    struct Case {
        const char *what;
        List list;
        // The number after the last '_' is the object's place in the list, from 0: the third X
        // writes Object_2=X and its a becomes a_2.
        std::string bytes;
    } cases[] = {
        {"A(p=1,q=2), B", {{"A", {{"p", "1"}, {"q", "2"}}}, {"B", {}}}, "Object_0=A\np_0=1\nq_0=2\nObject_1=B\n"},
        {"empty root", {}, ""},
        {"objects of one name are numbered on",
         {{"X", {}}, {"X", {{"a", "1"}}}, {"X", {{"a", "2"}}}},
         "Object_0=X\nObject_1=X\na_1=1\nObject_2=X\na_2=2\n"},
        {"empty texts end right after the '='", {{"", {{"p", ""}}}}, "Object_0=\np_0=\n"},
    };
    for (const Case &c : cases) {
        // An existing longer file is replaced as a whole, with no tail left.
        const std::string path = dir.file("db");
        qt::writeFile(path, std::string(4096, '#'));
        qt::ObjRoot root;
        build(root, c.list);
        EXPECT_EQ(qelvo_storeLocalDB(root, path.c_str()), 0) << c.what;
        EXPECT_EQ(qt::readFile(path), c.bytes) << c.what;
        // The sole entry is the file itself, so a temporary file left by the store would show
        // here.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"db"}) << c.what;
        EXPECT_TRUE(qt::syslogTexts().empty()) << c.what;
    }
}

TEST_F(localdb, StoreCreatesAMissingFile) {
    qt::ObjRoot root;
    build(root, {{"A", {{"p", "1"}}}});
    const std::string path = dir.file("new.db");
    EXPECT_EQ(qelvo_storeLocalDB(root, path.c_str()), 0);
    EXPECT_EQ(qt::readFile(path), "Object_0=A\np_0=1\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"new.db"});
}

TEST_F(localdb, LoadGivesObjectsInFileOrderWithNumericFieldsZero) {
    qt::ObjRoot root;
    ASSERT_EQ(load(root, "Object_0=A\np_0=1\nq_0=2\nObject_1=B\n"), 0);
    EXPECT_EQ(shape(root), "A[p=1,q=2];B[]");
    for (ObjNode *o : qt::objects(root)) {
        // The format has no place for these fields, so a load has to set them itself.
        EXPECT_EQ(o->sid, 0);
        EXPECT_EQ(o->oid, 0);
        EXPECT_EQ(o->objOper, 0);
        EXPECT_EQ(o->flag, 0u);
        for (ParamNode *p : qt::params(o)) {
            EXPECT_EQ(p->paramId, 0);
            EXPECT_EQ(p->paramFlag, 0u);
        }
    }
    EXPECT_TRUE(qt::wellFormed(root));
    EXPECT_TRUE(qt::syslogTexts().empty());
}

// Parameter lines go to the object the latest object line created, even when
// an earlier object has the same name.
TEST_F(localdb, LoadAppendsAfterExistingObjectsWithoutMerging) {
    qt::ObjRoot root;
    // Numbers other than 0 mark this object, so a loader that reused it would be seen by its oid
    // or by p losing the value old.
    ObjNode *existing = qelvo_addObjList(root, "A", 5, 6, 7, 8);
    ASSERT_NE(existing, nullptr);
    ASSERT_NE(qelvo_addParamList(existing, "p", 9, "old", 10), nullptr);
    ASSERT_EQ(load(root, "Object_0=A\np_0=new\nq_0=2\n"), 0);
    // The object line A starts a new object; p_0=new then adds a parameter there instead of
    // replacing old in the first A.
    EXPECT_EQ(shape(root), "A[p=old];A[p=new,q=2]");
    EXPECT_EQ(existing->oid, 6);
}

// ---- Loading, line by line -----------------------------------------------

TEST_F(localdb, LoadReadsEveryKindOfLine) {
    const std::string v256(256, 'n');
    const LoadCase cases[] = {
        {"empty file", "", 0, "", {}},
        {"last line without newline", "Object_0=A\np_0=1", 0, "A[p=1]", {}},
        {"names with underscores keep all but the last",
         "Object_0=A\nWAN_IP_Addr_0=1\n_x_0=2\nx__0=3\np_7_0=4\n",
         0,
         "A[WAN_IP_Addr=1,_x=2,x_=3,p_7=4]",
         {}},
        {"empty value is a value", "Object_0=A\np_0=\nq_0=2\n", 0, "A[p=,q=2]", {}},
        {"empty value empties an earlier one", "Object_0=A\np_0=1\np_0=\n", 0, "A[p=]", {}},
        {"empty object name", "Object_0=A\nObject_1=\np_1=1\n", 0, "A[];[p=1]", {}},
        {"keys beginning with Object are parameters",
         "Object_0=A\nObjectCount_0=3\nObject_1_0=x\nObjects_0=y\n",
         0,
         "A[ObjectCount=3,Object_1=x,Objects=y]",
         {}},
        {"a second line of a parameter replaces its value", "Object_0=A\np_0=1\nq_0=2\np_0=3\n", 0, "A[p=3,q=2]", {}},
        {"indexes need not be consecutive or ascending",
         "Object_7=A\np_7=1\nObject_3=B\nq_3=2\nObject_3=C\n",
         0,
         "A[p=1];B[q=2];C[]",
         {}},
        {"index read like atoi", "Object_ +7x=A\np_007=1\nObject_=B\nq_0=2\nq_zz=3\n", 0, "A[p=1];B[q=3]", {}},
        {"index -0 is 0, as +0 and 00 are", "Object_-0=A.\np_-0=1\np_0=2\n", 0, "A.[p=2]", {}},
        {"huge indexes do not overflow", "Object_99999999999999=A\np_99999999999999=1\n", 0, "A[p=1]", {}},
        {"indexes are numbers at any length",
         "Object_" + qt::text(40, '9') + "=A\np_" + qt::text(40, '9') + "=1\nObject_007=B\nq_7=2\nr_+0007=3\n",
         0,
         "A[p=1];B[q=2,r=3]",
         {}},
        {"an index past int does not join the largest int",
         "Object_2147483647=A\np_2147483648=1\n",
         -1,
         "A[]",
         {kParamIndex}},
        {"long indexes differing in the last digit",
         "Object_12345678901234567890=A\np_12345678901234567891=1\n",
         -1,
         "A[]",
         {kParamIndex}},
        {"a long index, then a short one",
         "Object_" + qt::text(30, '1') + "=A\nObject_1=B\np_1=1\n",
         0,
         "A[];B[p=1]",
         {}},
        {"leading '=' are skipped", "==Object_0=A\n=p_0=1\n", 0, "A[p=1]", {}},
        {"values and object names may hold '='", "Object_0=A=B\np_0==x=y=\n", 0, "A=B[p==x=y=]", {}},
        {"lines without '=' are skipped", "Object_0=A\ngarbage\n\n   \np_0=1\n", 0, "A[p=1]", {}},
        {"a line of '=' with its newline is skipped", "Object_0=A\n===\np_0=1\n", 0, "A[p=1]", {}},
        {"NUL ends a line's text", "Object_0=A\nq_0=v\0w\np\0_0=1\n"s, 0, "A[q=v]", {}},
        {"last line of '=' alone without newline", "Object_0=A\np_0=1\n===", -1, "A[p=1]", {}},
        {"a single '=' as last line", "Object_0=A\n=", -1, "A[]", {}},
        {"object key without underscore", "Object_0=A\nObject=B\np_0=1\n", -1, "A[]", {kObjIndex}},
        {"object index -1", "Object_-1=A\n", -1, "", {kObjIndex}},
        {"object index -5 after an object", "Object_0=A\nObject_-5=B\n", -1, "A[]", {kObjIndex}},
        {"parameter index of another object", "Object_0=A\np_0=1\nq_1=2\nr_0=3\n", -1, "A[p=1]", {kParamIndex}},
        {"parameter index with fewer digits than its object's", "Object_12=A\np_1=1\n", -1, "A[]", {kParamIndex}},
        {"empty parameter index after a non-zero object index", "Object_5=A\np_=1\n", -1, "A[]", {kParamIndex}},
        {"parameter without index after an object", "Object_0=A\np=1\n", -1, "A[]", {kParamIndex}},
        {"underscore only as first character", "Object_0=A\n_0=1\n", -1, "A[]", {kParamIndex}},
        {"parameter with index before any object", "p_0=1\nObject_0=A\n", -1, "", {kParamIndex}},
        {"parameter without index before any object", "p=1\nObject_0=A\n", -1, "", {kParamIndex}},
        {"parameter with index -1 before any object", "p_-1=1\nObject_0=A\n", -1, "", {kParamIndex}},
    };
    for (const LoadCase &c : cases) {
        expectLoad(c);
        for (const qt::LogEntry &e : qt::syslogEntries()) EXPECT_EQ(e.priority, 3) << c.what;
    }
}

// A line is one line however long: a reader that cut it into pieces would
// take the tail of a long '=' run for a line of its own.
// A line is held up to 64 KiB, far beyond any line a store writes; a longer
// one ends as the whole line would (refused, or skipped without a value),
// its message showing what was held, and the rest is read through.
TEST_F(localdb, LoadReadsLinesOfAnyLength) {
    const size_t mega = size_t{1} << 20, bound = 64 * 1024;
    const std::string held(bound - 4, 'v'), below(bound - 5, 'v');
    const std::string heldName(bound - 9, 'n'), heldKey(bound, 'k');
    const std::string paramValueLong = "{qelvo_addParamList}Param Value Buffer OverFlow ParamName [p] ParamValue[";
    const std::string paramNameLong = "{qelvo_addParamList}Param Name Buffer OverFlow ParamName[";
    const LoadCase cases[] = {
        {"1 MB of '=' before a key", "Object_0=A\n" + std::string(mega, '=') + "p_0=1\nq_0=2\n", 0, "A[p=1,q=2]", {}},
        {"1 MB line without '='", "Object_0=A\n" + std::string(mega, 'z') + "\np_0=1\n", 0, "A[p=1]", {}},
        {"1 MB value: its first part refused",
         "Object_0=A\np_0=" + std::string(mega, 'v') + "\n",
         -1,
         "A[]",
         {paramValueLong + held + "]: ParamValueLen[65532]\n"}},
        {"a line one byte below the bound, whole",
         "Object_0=A\np_0=" + below + "\n",
         -1,
         "A[]",
         {paramValueLong + below + "]: ParamValueLen[65531]\n"}},
        {"1 MB object name",
         "Object_0=A\nObject_1=" + std::string(mega, 'n') + "\n",
         -1,
         "A[]",
         {"{qelvo_addObjList}Object Name Buffer OverFlow [" + heldName + "]\n"}},
        {"1 MB key",
         "Object_0=A\n" + std::string(mega, 'k') + "_0=1\np_0=2\n",
         -1,
         "A[]",
         {paramNameLong + heldKey + "]: ParamNameLen[65536]\n"}},
        {"1 MB key before any object", std::string(mega, 'k') + "_0=1\n", -1, "", {kParamIndex}},
        {"a key that ends just before the bound, with a short value",
         "Object_0=A\n" + std::string(bound - 2, 'k') + "=v\n",
         -1,
         "A[]",
         {paramNameLong + std::string(bound - 2, 'k') + "]: ParamNameLen[65534]\n"}},
        {"1 MB of '=' alone, as the last line", "Object_0=A\n" + std::string(mega, '='), -1, "A[]", {}},
        {"a NUL early in a 1 MB line: read to the NUL",
         "Object_0=A\np_0=1" + std::string(1, '\0') + std::string(mega, 'v') + "\nq_0=2\n",
         0,
         "A[p=1,q=2]",
         {}},
        {"an '=' only past the NUL of a 1 MB line",
         "Object_0=A\np" + std::string(1, '\0') + std::string(mega, 'v') + "=1\nq_0=2\n",
         0,
         "A[q=2]",
         {}},
    };
    for (const LoadCase &c : cases) expectLoad(c);
}

// The bound holds memory, not only texts: no block the load asks for is
// larger than a line's bound, whatever the length of the line.
TEST_F(localdb, LoadHoldsNoMoreThanTheBoundOfALongLine) {
    const std::string path = dir.file("long.db");
    qt::writeFile(path, "Object_0=A\np_0=1\n" + std::string(size_t{8} << 20, 'z') +
                            "\nq_0=" + std::string(size_t{8} << 20, 'v') + "\n");
    qt::Heap heap;
    qt::ObjRoot root;
    EXPECT_EQ(qelvo_loadLocalDB(root, path.c_str()), -1);
    EXPECT_EQ(shape(root), "A[p=1]");
    EXPECT_LE(heap.largestBlock(), 64u * 1024 + 1);
}

// What the list refuses stops the load; what came before stays.
TEST_F(localdb, LoadStopsAtARecordTheListRefuses) {
    const std::string name255(255, 'n'), name256(256, 'n');
    const std::string value127(127, 'v'), value128(128, 'v');
    const std::string example = "Object_0=A\np_0=1\nq_0=2\nObject_1=B\nr_1=3\n";
    struct Case {
        const char *what;
        std::string file;
        size_t failAllocation;  // 0: the heap never fails
        int32_t result;
        std::string shape;
        std::vector<std::string> messages;
    } cases[] = {
        // Allocations: the first line buffer, A, the second line buffer, then
        // each record in the file's order.
        {"object name of 255 characters", "Object_0=" + name255 + "\np_0=1\n", 0, 0, name255 + "[p=1]", {}},
        {"object name of 256 characters",
         "Object_0=A\np_0=1\nObject_1=" + name256 + "\nq_1=2\n",
         0,
         -1,
         "A[p=1]",
         {"{qelvo_addObjList}Object Name Buffer OverFlow [" + name256 + "]\n"}},
        {"parameter name of 256 characters",
         "Object_0=A\np_0=1\n" + name256 + "_0=2\nq_0=3\n",
         0,
         -1,
         "A[p=1]",
         {"{qelvo_addParamList}Param Name Buffer OverFlow ParamName[" + name256 + "]: ParamNameLen[256]\n"}},
        {"new value of 127 characters", "Object_0=A\np_0=" + value127 + "\n", 0, 0, "A[p=" + value127 + "]", {}},
        {"new value of 128 characters",
         "Object_0=A\np_0=1\nq_0=" + value128 + "\nr_0=3\n",
         0,
         -1,
         "A[p=1]",
         {"{qelvo_addParamList}Param Value Buffer OverFlow ParamName [q] ParamValue[" + value128 +
          "]: ParamValueLen[128]\n"}},
        // The names' quick filter takes a2cde for a1cde (same length, first,
        // middle and last character): the refusal must stop the load all the same.
        {"refused parameter that the quick filter takes for an earlier one",
         "Object_0=A\na1cde_0=1\na2cde_0=" + value128 + "\nr_0=3\n",
         0,
         -1,
         "A[a1cde=1]",
         {"{qelvo_addParamList}Param Value Buffer OverFlow ParamName [a2cde] ParamValue[" + value128 +
          "]: ParamValueLen[128]\n"}},
        {"no memory for a parameter that the quick filter takes for an earlier one",
         "Object_0=A\na1cde_0=1\na2cde_0=2\nr_0=3\n",
         5,
         -1,
         "A[a1cde=1]",
         {"{qelvo_addParamList}malloc failed\n"}},
        {"value of 128 characters for an existing parameter",
         "Object_0=A\np_0=1\np_0=" + value128 + "\nq_0=2\n",
         0,
         -1,
         "A[p=1]",
         {"{qelvo_editSelfNode}Buffer OverFlow \n"}},
        {"no memory for the first object", example, 2, -1, "", {"{qelvo_addObjList} malloc failed\n"}},
        {"no memory for a parameter", example, 5, -1, "A[p=1]", {"{qelvo_addParamList}malloc failed\n"}},
        {"no memory for the second object", example, 6, -1, "A[p=1,q=2]", {"{qelvo_addObjList} malloc failed\n"}},
    };
    for (const Case &c : cases) {
        qt::Heap heap;
        qt::ObjRoot root;
        heap.failAt(c.failAllocation);
        EXPECT_EQ(load(root, c.file), c.result) << c.what;
        heap.failNone();
        EXPECT_EQ(shape(root), c.shape) << c.what;
        EXPECT_EQ(qt::syslogTextsWithoutLines(), c.messages) << c.what;
        EXPECT_TRUE(qt::wellFormed(root)) << c.what;
        qelvo_delObj(root.release(), QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
        EXPECT_EQ(heap.liveBlocks(), 0u) << c.what;
    }
}

TEST_F(localdb, NullArgumentsAndMissingFiles) {
    const std::string present = dir.file("present.db");
    const std::string missing = dir.file("missing.db");
    const std::string old = "Object_0=Old\n";
    // The link lives outside dir, because the check below expects present.db as the sole entry
    // there.
    qt::TempDir elsewhere;
    const std::string dirLink = elsewhere.file("dir-link");
    ASSERT_EQ(symlink(dir.path().c_str(), dirLink.c_str()), 0);
    // The rows also fix which check comes first: a store with a null root and a missing file
    // reports the root, a load in the same state reports the file.
    struct Case {
        const char *what;
        bool store;
        bool nullRoot;
        const std::string *path;  // null: a null path
        std::string message;      // empty: none
    } cases[] = {
        {"store, null root", true, true, &present, kStore + kNullRoot},
        {"store, null root, missing file", true, true, &missing, kStore + kNullRoot},
        {"store, null path", true, false, nullptr, openWriteFailed("(null)")},
        {"load, null root", false, true, &present, kLoad + kNullRoot},
        {"load, null root, missing file", false, true, &missing, kLoad + "File Not Found : " + missing + "\n"},
        {"load, missing file", false, false, &missing, kLoad + "File Not Found : " + missing + "\n"},
        {"load, null path", false, false, nullptr, kLoad + "File Not Found : (null)\n"},
        // Opens, but reading fails: not a whole file read.
        {"load, a directory", false, false, &dir.path(), kLoad + "Failed to read file : " + dir.path() + "\n"},
        {"load, a link to a directory", false, false, &dirLink, kLoad + "Failed to read file : " + dirLink + "\n"},
    };
    for (const Case &c : cases) {
        // Restored for each row, so a store that wrongly went through fails its own row and does
        // not disturb the next.
        qt::writeFile(present, old);
        qt::ObjRoot root;
        build(root, {{"New", {{"p", "1"}}}});
        ObjNode *target = c.nullRoot ? nullptr : root.get();
        const char *path = c.path != nullptr ? c.path->c_str() : nullptr;
        qt::clearSyslog();
        EXPECT_EQ(c.store ? qelvo_storeLocalDB(target, path) : qelvo_loadLocalDB(target, path), -1) << c.what;
        EXPECT_EQ(qt::syslogTextsWithoutLines(),
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
            << c.what;
        EXPECT_EQ(qt::readFile(present), old) << c.what;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"present.db"}) << c.what;
        EXPECT_EQ(shape(root), "New[p=1]") << c.what;
    }
}

// ---- Round trips ---------------------------------------------------------

// Every text the format can carry comes back as it was, and storing the
// loaded list writes the same bytes again.
TEST_F(localdb, RepresentableTextsSurviveARoundTrip) {
    // Many texts aim at the two separators. Parameter p_7 is written p_7_1=v and read back at the
    // last '_'; Object_ becomes Object__1=x, whose name part Object_ is not the word Object, so it
    // stays a parameter. An object named Object_0=A is written Object_1=Object_0=A and ends its
    // key at the first '='. The last row has all three texts at their greatest length.
    struct Case {
        std::string object, param, value;
    } cases[] = {
        {"Device.IP.Interface.1.", "Enable", "true"},
        {"A", "Name_With_Underscores", "x"},
        {"A", "_lead", "v"},
        {"A", "trail_", "v"},
        {"A", "_", "v"},
        {"A", "p_7", "v"},
        {"A", "p", ""},
        {"", "p", "1"},
        {"", "q", ""},
        {"A", "ObjectCount", "3"},
        {"A", "Object_", "x"},
        {"A", "Object_1", "x"},
        {"A", "object", "x"},
        {"A=B", "p", "=x=y="},
        {"=A", "p", "=="},
        {"Object_0=A", "p", "Object_1=B"},
        {"A", "p", " blanks around "},
        {"A", "p", "tab\tcr\r"},
        {"A", "p", "99_1"},
        {std::string(255, 'o'), std::string(255, 'n'), std::string(127, 'v')},
    };
    for (const Case &c : cases) {
        // The object under test stands second, so its index is 1, between neighbours and with a
        // parameter after it: a text that swallowed a line or started one would change them as
        // well.
        const List list = {{"First", {{"a", "1"}}}, {c.object, {{c.param, c.value}, {"after", "2"}}}, {"Last", {}}};
        std::string what;
        for (const std::string *text : {&c.object, &c.param, &c.value})
            what.append("[").append(*text, 0, 20).append("] ");
        qt::ObjRoot original;
        build(original, list);
        const std::string bytes = stored(list);
        qt::ObjRoot loaded;
        EXPECT_EQ(load(loaded, bytes), 0) << what;
        EXPECT_EQ(shape(loaded), shape(original)) << what;
        EXPECT_TRUE(qt::syslogTexts().empty()) << what;
        const std::string again = dir.file("again.db");
        EXPECT_EQ(qelvo_storeLocalDB(loaded, again.c_str()), 0) << what;
        // Bytes are compared as well as shapes, since two different lists can have the same shape
        // text.
        EXPECT_EQ(qt::readFile(again), bytes) << what;
    }
}

TEST_F(localdb, SampleDatabaseStoresBackToTheSameBytes) {
    const std::string sample = QELVO_SOURCE_DIR "/examples/tr181-device.db";
    const std::string bytes = qt::readFile(sample);
    // The '=' right after the digits keeps parameters such as Object_1_0= out of the count.
    static const std::regex objectLine("^Object_[0-9]+=");
    size_t objectLines = 0;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) objectLines += std::regex_search(line, objectLine);
    // A sample that could not be read or has no objects would make the comparisons below hold for
    // nothing.
    ASSERT_GT(objectLines, 0u);
    qt::ObjRoot root;
    EXPECT_EQ(qelvo_loadLocalDB(root, sample.c_str()), 0);
    EXPECT_TRUE(qt::syslogTexts().empty());
    // The lines were counted from the text without the library's help, so a loader that joined or
    // dropped objects is found here.
    EXPECT_EQ(qt::objects(root).size(), objectLines);
    EXPECT_TRUE(qt::wellFormed(root));
    const std::string copy = dir.file("copy.db");
    EXPECT_EQ(qelvo_storeLocalDB(root, copy.c_str()), 0);
    // A plain truth check keeps a failure from printing the two files in full.
    EXPECT_TRUE(qt::readFile(copy) == bytes) << "stored copy differs";
}

// ---- What the store refuses ----------------------------------------------

// A list the format cannot carry is refused whole before the file is touched:
// same bytes, same inode, no temporary file.
TEST_F(localdb, StoreRefusesTextsTheFormatCannotCarry) {
    struct Case {
        const char *what;
        std::string object, param, value;
        // The text the message names: the bad name itself, but for a bad value the name of its
        // parameter.
        std::string offending;
    } cases[] = {
        {"newline in an object name", "A\nB", "p", "1", "A\nB"},
        {"newline ending an object name", "A\n", "p", "1", "A\n"},
        {"newline in a parameter name", "A", "p\nq", "1", "p\nq"},
        {"newline in a value", "A", "p", "1\n2", "p"},
        {"newline alone as value", "A", "p", "\n", "p"},
        {"'=' in a parameter name", "A", "p=q", "1", "p=q"},
        {"'=' leading a parameter name", "A", "=p", "1", "=p"},
        {"empty parameter name", "A", "", "1", ""},
        {"parameter named Object", "A", "Object", "1", "Object"},
    };
    const std::string path = dir.file("config.db");
    const std::string old = "Object_0=Old\nkeep_0=me\n";
    for (const Case &c : cases) {
        qt::writeFile(path, old);
        const Identity before = identity(path);
        qt::ObjRoot root;
        // The bad text stands late in the list: nothing before it is written.
        build(root, {{"First", {{"a", "1"}}}, {c.object, {{"ok", "1"}, {c.param, c.value}}}});
        qt::clearSyslog();
        EXPECT_EQ(qelvo_storeLocalDB(root, path.c_str()), -1) << c.what;
        const std::string refused = kStore + "Cannot store [" + c.offending + "] : text not representable in file\n";
        EXPECT_EQ(qt::syslogTextsWithoutLines(), std::vector<std::string>{refused}) << c.what;
        EXPECT_EQ(qt::syslogEntries().at(0).priority, 3) << c.what;
        EXPECT_EQ(qt::readFile(path), old) << c.what;
        // Equal bytes could also come from a rewrite; the same inode shows that no new file took
        // the path.
        EXPECT_TRUE(identity(path) == before) << c.what;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.db"}) << c.what;
    }
}

// The texts are checked while the lines are written: a bad text that comes
// after more lines than the writer buffers (the temporary file has received
// some of them) still leaves the target as it was and no temporary file, and
// the refusal is what is reported also when the path cannot be written at all.
TEST_F(localdb, StoreRefusesABadTextLateInALargeListAndBeforeAnyOtherFailure) {
    // 12000 good lines, at least 58 bytes for each object with its two parameters, come before the
    // bad value: more than 230000 bytes.
    List list(4000, Obj{"Device.IP.Interface.1.", {{"Enable", "true"}, {"Status", "Up"}}});
    list.push_back({"Last", {{"bad", "1\n2"}}});
    qt::ObjRoot root;
    build(root, list);
    const std::string path = dir.file("config.db");
    const std::string old = "Object_0=Old\n";
    qt::writeFile(path, old);
    const Identity before = identity(path);
    const std::string refused = kStore + "Cannot store [bad] : text not representable in file\n";
    // This target and the null path would fail by themselves with the message for a file that
    // cannot be opened; the refused text has to win.
    const std::string unwritable = dir.file("no-such-dir/config.db");
    // The cast gives the list one element type; a bare nullptr beside char pointers would not
    // compile.
    for (const char *target : {path.c_str(), unwritable.c_str(), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(target == nullptr ? "(null)" : target);
        qt::clearSyslog();
        EXPECT_EQ(qelvo_storeLocalDB(root, target), -1);
        EXPECT_EQ(qt::syslogTextsWithoutLines(), std::vector<std::string>{refused});
        EXPECT_EQ(qt::readFile(path), old);
        EXPECT_TRUE(identity(path) == before);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.db"});
    }
}

// A path that names something other than a regular file is never replaced,
// and no temporary file stays behind.
TEST_F(localdb, StoreNeverReplacesWhatIsNotARegularFile) {
    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // Opening a fifo for writing waits for a reader unless O_NONBLOCK is given, so a store that
    // tried it plainly would hang here.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("sub", dir.file("to-dir").c_str()), 0);
    ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
    // Paths that exist but are not regular files stand beside paths that cannot be reached at all;
    // the store must answer both kinds with the same message.
    std::vector<std::string> paths = {sub,
                                      sub + "/",
                                      dir.file("fifo"),
                                      dir.file("to-dir"),
                                      dir.file("loop-a"),
                                      dir.file("no-such-dir/config.db"),
                                      dir.file("fifo/config.db"),
                                      ""};
    // As root, a faulty store would replace the system's /dev/null: root
    // tries a null device of its own instead.
    std::string device = "/dev/null";
    if (geteuid() == 0) {
        device = dir.file("null");
        // Major 1, minor 3 is the Linux null device. mknod can be refused even to root, in a
        // container for one; the device rows are then left out.
        if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device.clear();
    }
    if (!device.empty()) {
        ASSERT_EQ(symlink(device.c_str(), dir.file("to-null").c_str()), 0);
        paths.insert(paths.end(), {device, dir.file("to-null")});
    }
    // Taken after all special files are made, and used as the expected listing for every path.
    const std::vector<std::string> entries = dir.entries();
    qt::ObjRoot root;
    build(root, {{"A", {{"p", "1"}}}});
    for (const std::string &path : paths) {
        struct stat before {};
        // stat follows links: for to-dir it describes sub. For loop-a and the unreachable paths it
        // fails, and the comparison of type and inode is skipped.
        const bool existed = stat(path.c_str(), &before) == 0;
        qt::clearSyslog();
        EXPECT_EQ(qelvo_storeLocalDB(root, path.c_str()), -1) << path;
        EXPECT_EQ(qt::syslogTextsWithoutLines(), std::vector<std::string>{openWriteFailed(path)}) << path;
        EXPECT_EQ(dir.entries(), entries) << path;
        // A temporary file could also land inside sub, for sub itself, sub/ or to-dir, so that
        // directory is looked into on its own.
        EXPECT_TRUE(std::filesystem::is_empty(sub)) << path;
        struct stat after {};
        if (existed) {
            ASSERT_EQ(stat(path.c_str(), &after), 0) << path;
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << path;
            EXPECT_EQ(after.st_ino, before.st_ino) << path;
        }
    }
}

// ---- What a replaced path looks like -------------------------------------

TEST_F(localdb, ReplacedFileKeepsItsPermissionBits) {
    // The setuid, setgid and sticky bits are part of what is kept.
    const mode_t modes[] = {0640, 0604, 0600, 0644, 0660, 0666, 0755, 0700, 04755, 02750, 01640, 07700};
    qt::ObjRoot root;
    build(root, {{"A", {{"p", "1"}}}});
    const std::string path = dir.file("config.db");
    // All modes let the owner write, so writeFile can open the file again after a pass that left
    // it with the mode before.
    for (const mode_t mode : modes) {
        qt::writeFile(path, "Object_0=Old\n");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_EQ(qelvo_storeLocalDB(root, path.c_str()), 0) << std::oct << mode;
        // 07777 keeps the twelve permission bits and drops the file type that st_mode also holds.
        EXPECT_EQ(identity(path).mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(qt::readFile(path), "Object_0=A\np_0=1\n") << std::oct << mode;
    }
}

// A link at the path stays a link (with the very same text) and the file it
// leads to holds the new content; the temporary file lives beside that file.
TEST_F(localdb, SymbolicLinkStaysALinkToTheNewContent) {
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // link path (in dir), link text
        std::string path;                                        // what store is given, in dir
        // Where the links end: links/l2 holds ../l1, read from links as l1 in dir, whose text
        // data/db leads to the file.
        std::string file;                                        // the file that takes the content, in dir
        bool fileExists;
    } cases[] = {
        {"relative link beside the file", {{"db.link", "db"}}, "db.link", "db", true},
        {"absolute link", {{"abs.link", dir.file("data/db")}}, "abs.link", "data/db", true},
        {"chain of two links", {{"l1", "data/db"}, {"links/l2", "../l1"}}, "links/l2", "data/db", true},
        {"relative link into another directory", {{"links/db", "../data/db"}}, "links/db", "data/db", true},
        {"dangling link creates its target",
         {{"links/fresh", "../data/fresh.db"}},
         "links/fresh",
         "data/fresh.db",
         false},
    };
    qt::ObjRoot root;
    build(root, {{"A", {{"p", "1"}}}});
    for (const Case &c : cases) {
        for (const auto &[link, text] : c.links) {
            // remove takes away the link itself, not what it leads to. Without it symlink would
            // fail on an existing name.
            std::filesystem::remove(dir.file(link));
            ASSERT_EQ(symlink(text.c_str(), dir.file(link).c_str()), 0) << c.what;
        }
        const std::string file = dir.file(c.file);
        // data/db serves several rows; removing it keeps one row's result from passing for the
        // next one's, and the dangling row starts without its file.
        std::filesystem::remove(file);
        if (c.fileExists) {
            qt::writeFile(file, "Object_0=Old\n");
            ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        }
        EXPECT_EQ(qelvo_storeLocalDB(root, dir.file(c.path).c_str()), 0) << c.what;
        for (const auto &[link, text] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << c.what << ": " << link;
            // read_symlink returns the text as stored and unresolved, so a link rewritten as an
            // absolute path fails even if it leads to the same file.
            EXPECT_EQ(std::filesystem::read_symlink(dir.file(link)).string(), text) << c.what;
        }
        EXPECT_FALSE(std::filesystem::is_symlink(file)) << c.what;
        EXPECT_EQ(qt::readFile(file), "Object_0=A\np_0=1\n") << c.what;
        if (c.fileExists) {
            EXPECT_EQ(identity(file).mode & 07777, 0640u) << c.what;
        }
        // The search is recursive because a temporary file could lie beside the link or beside the
        // file. rfind from position 0 gives 0 exactly when the name begins with the prefix.
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string().rfind(".qelvo-", 0), 0u) << c.what << ": " << e.path();
    }
}

}  // namespace
