// Setting parameters by names, appending when missing: qelvo_editNode and
// qelvo_editSelfNode.
#include <syslog.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

using qt::ObjDef;
using qt::ParamDef;

// Checks both functions by building an object list with qt::addObjects, making one call and
// comparing the text image of the whole list, so a stray change in a neighbouring object or
// parameter shows up as well. The table of parameter cases and the memory test run through both
// functions by way of kEditors and around(). The remaining tests take one function at a time: how
// its object is found or checked, and what it refuses. The captured syslog is shared by
// everything, so SetUp clears it, and loops that compare exact messages clear it again on each
// pass.
class EditingTest : public ::testing::Test {
protected:
    void SetUp() override { qt::clearSyslog(); }
    // As a member it is constructed before SetUp runs and lasts until the fixture, which gtest
    // builds anew for each test, is destroyed.
    qt::LogSettings log_{5, QELVO_LOG_SYSLOG};
};

// The edited object sits between one whose name lacks the final '.' and a
// later one of the same name, both holding "P"; neither may change.
std::vector<ObjDef> around(const std::vector<ParamDef> &edited) {
    // The edited object is index 1 of the result and the first whose name matches exactly. A
    // search by name and a direct pointer therefore reach the same object, which lets one table
    // serve both functions.
    return {
        {"Device.WiFi", 1, {{"P", 1, "no final dot"}}},
        {"Device.WiFi.", 2, edited},
        {"Device.WiFi.", 3, {{"P", 3, "second of the name"}}},
    };
}

// Either function, aimed at the middle object of around().
struct Editor {
    // Used in the trace and, through expand(), as the function name inside expected messages.
    const char *api;
    // Takes what either function needs, the list root and the object; each entry of kEditors
    // ignores the one it has no use for.
    std::function<int32_t(ObjNode *root, ObjNode *obj, const char *param, const char *value, uint16_t paramId,
                          uint32_t paramFlag)>
        edit;
};

const Editor kEditors[] = {
    {"qelvo_editNode", [](ObjNode *root, ObjNode *, const char *p, const char *v, uint16_t id,
                          uint32_t flag) { return qelvo_editNode(root, "Device.WiFi.", p, v, id, flag); }},
    {"qelvo_editSelfNode", [](ObjNode *, ObjNode *obj, const char *p, const char *v, uint16_t id,
                              uint32_t flag) { return qelvo_editSelfNode(obj, "Device.WiFi.", p, v, id, flag); }},
};

// Messages as qt::withoutLine gives them; a leading "{}" stands for the
// editing function itself.
std::vector<std::string> expand(const std::vector<std::string> &messages, const char *api) {
    std::vector<std::string> out;
    // Copied by value, because the insertion below changes the string while the table stays const.
    for (std::string m : messages) {
        // rfind with position 0 matches only at the very start. For qelvo_editNode, "{}Buffer
        // OverFlow \n" becomes "{qelvo_editNode}Buffer OverFlow \n", while a message starting with
        // "{qelvo_addParamList}" passes unchanged.
        if (m.rfind("{}", 0) == 0) m.insert(1, api);
        out.push_back(m);
    }
    return out;
}

// A result of 0 does not prove that the value was stored: when the parameter is missing and the
// append refuses, the caller still gets 0 and only the message tells. The function itself returns
// -1 for a value too long for an existing parameter, and then not even the first of several equal
// names may have changed.
TEST_F(EditingTest, ParameterStep) {
    // The two values lie on either side of the limit: 127 characters are the most that fit, 128
    // the fewest refused.
    const std::string v127 = qt::text(127, 'v'), v128 = qt::text(128, 'v'), n256 = qt::text(256, 'n');
    struct Case {
        const char *what;
        std::vector<ParamDef> before;  // the edited object's parameters
        std::string param;
        // Null and "" must stay distinct: over an existing "P", "" empties it, while null leaves
        // it alone and appends a second "P".
        std::optional<std::string> value;  // nothing: null
        int32_t result;
        std::vector<ParamDef> after;
        std::vector<std::string> messages;
    };
    // Every call passes paramId 9 and paramFlag 0x90.
    const Case cases[] = {
        {"missing parameter is appended after the others",
         {{"A", 1, "a", 0x10}},
         "P",
         "v",
         0,
         {{"A", 1, "a", 0x10}, {"P", 9, "v", 0x90}},
         {}},
        {"existing parameter keeps its paramId and paramFlag",
         {{"P", 3, "old", 0x30}, {"B", 4, "b"}},
         "P",
         "new",
         0,
         {{"P", 3, "new", 0x30}, {"B", 4, "b"}},
         {}},
        {"every parameter of the name takes the value",
         {{"P", 3, "one"}, {"Q", 4, "q"}, {"P", 5, "two"}},
         "P",
         "v",
         0,
         {{"P", 3, "v"}, {"Q", 4, "q"}, {"P", 5, "v"}},
         {}},
        {"127 characters are stored whole", {{"P", 3, "old"}}, "P", v127, 0, {{"P", 3, v127}}, {}},
        {"shorter value over a longer one leaves no remains", {{"P", 3, v127}}, "P", "s", 0, {{"P", 3, "s"}}, {}},
        {"empty value empties and appends nothing", {{"P", 3, "old"}}, "P", "", 0, {{"P", 3, ""}}, {}},
        {"128 characters for an existing parameter: refused before any change",
         {{"A", 1, "a"}, {"P", 3, "old"}, {"P", 5, "old2"}},
         "P",
         v128,
         -1,
         {{"A", 1, "a"}, {"P", 3, "old"}, {"P", 5, "old2"}},
         {"{}Buffer OverFlow \n"}},
        {"128 characters for a missing parameter: the append refuses it",
         {{"A", 1, "a"}},
         "P",
         v128,
         0,
         {{"A", 1, "a"}},
         {"{qelvo_addParamList}Param Value Buffer OverFlow ParamName [P] ParamValue[" + v128 +
          "]: ParamValueLen[128]\n"}},
        {"null value appends a second parameter of the name",
         {{"P", 3, "old", 0x30}},
         "P",
         std::nullopt,
         0,
         {{"P", 3, "old", 0x30}, {"P", 9, "", 0x90}},
         {}},
        {"null value for a missing parameter appends it empty", {}, "P", std::nullopt, 0, {{"P", 9, "", 0x90}}, {}},
        {"a name in another case is another parameter",
         {{"P", 3, "old"}},
         "p",
         "v",
         0,
         {{"P", 3, "old"}, {"p", 9, "v", 0x90}},
         {}},
        {"a name one character longer is another parameter",
         {{"P", 3, "old"}},
         "P.",
         "v",
         0,
         {{"P", 3, "old"}, {"P.", 9, "v", 0x90}},
         {}},
        {"256-character name for a missing parameter: the append refuses it",
         {{"A", 1, "a"}},
         n256,
         "v",
         0,
         {{"A", 1, "a"}},
         {"{qelvo_addParamList}Param Name Buffer OverFlow ParamName[" + n256 + "]: ParamNameLen[256]\n"}},
    };
    for (const Editor &e : kEditors) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << e.api << ": " << c.what);
            qt::clearSyslog();
            // Fresh lists on every pass, since an edit left over from one case would alter the
            // next one's starting point.
            qt::ObjRoot root, expected;
            const auto objs = qt::addObjects(root, around(c.before));
            qt::addObjects(expected, around(c.after));
            // 9 and 0x90 occur in no starting parameter, so the image shows whether a parameter
            // was appended with them or kept its own.
            EXPECT_EQ(e.edit(root, objs[1], c.param.c_str(), c.value ? c.value->c_str() : nullptr, 9, 0x90), c.result);
            EXPECT_EQ(qt::listImage(root), qt::listImage(expected));
            EXPECT_EQ(qt::syslogTextsWithoutLines(), expand(c.messages, e.api));
            // Both kinds of overflow, the editor's own and the append's, are logged as critical;
            // cases without messages pass through here with nothing to check.
            for (const qt::LogEntry &entry : qt::syslogEntries()) EXPECT_EQ(entry.priority, LOG_CRIT);
            EXPECT_TRUE(qt::wellFormed(root));
        }
    }
}

// "P" is absent from the edited object, so the call has to reach the append, where the allocation
// fails.
TEST_F(EditingTest, ExhaustedMemoryDuringTheAppendStillGivesZero) {
    for (const Editor &e : kEditors) {
        SCOPED_TRACE(e.api);
        qt::clearSyslog();
        qt::ObjRoot root;
        const auto objs = qt::addObjects(root, around({{"A", 1, "a"}}));
        const auto before = qt::listImage(root);
        {
            // The block confines the failing heap to the one call; the image before it and the
            // comparisons after it run outside.
            qt::Heap heap;
            heap.failAt(1);
            EXPECT_EQ(e.edit(root, objs[1], "P", "v", 9, 0x90), 0);
            // The failed append may leave no block behind.
            EXPECT_EQ(heap.liveBlocks(), 0u);
        }
        EXPECT_EQ(qt::listImage(root), before);
        EXPECT_EQ(qt::syslogTextsWithoutLines(), std::vector<std::string>{"{qelvo_addParamList}malloc failed\n"});
    }
}

// ---- Which object is edited ---------------------------------------------------

TEST_F(EditingTest, EditNodeEditsTheFirstObjectOfEqualName) {
    // Holds two objects of equal name with different values, one without parameters and one with
    // an empty name, so each possible target gives a different image.
    const std::vector<ObjDef> list = {
        {"Device.IP", 1, {{"P", 1, "ip"}}},
        {"Device.WiFi.", 2, {{"P", 2, "first"}}},
        {"Device.WiFi.", 3, {{"P", 3, "second"}}},
        {"Device.Radio.", 4, {}},
        {"", 5, {{"P", 5, "unnamed"}}},
    };
    struct Case {
        const char *name;
        int edited;  // index into list, -1 for none
    };
    // Names match only as a whole and in the same case, and a final dot is neither added nor
    // dropped: "Device.IP" finds index 0, "Device.IP." nothing. The empty name finds the unnamed
    // object, not the first in the list.
    const Case cases[] = {
        {"Device.WiFi.", 1},  {"Device.WiFi", -1},  {"Device.WiFi..", -1},
        {"device.wifi.", -1}, {"WiFi.", -1},        {"Device.IP.", -1},
        {"Device.IP", 0},     {"Device.Radio.", 3}, {"", 4},
        {"Device.Radio", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "object name '" << c.name << "'");
        qt::ObjRoot root, expected;
        qt::addObjects(root, list);
        const auto want = qt::addObjects(expected, list);
        // The expected list is changed without the function under test. "Device.Radio." has no
        // parameters, so "P" is appended; for "Device.WiFi." the value "first" is overwritten with
        // "v". With -1 the list stays as built.
        if (c.edited >= 0) {
            ObjNode *obj = want[size_t(c.edited)];
            if (qt::params(obj).empty()) qelvo_addParamList(obj, "P", 9, "v", 0x90);
            else strncpy(qt::params(obj)[0]->value, "v", sizeof qt::params(obj)[0]->value);
        }
        EXPECT_EQ(qelvo_editNode(root, c.name, "P", "v", 9, 0x90), c.edited < 0 ? -1 : 0);
        EXPECT_EQ(qt::listImage(root), qt::listImage(expected));
    }
    // An object that is not found is reported by the result alone; nothing was cleared within the
    // loop, so this covers all the cases.
    EXPECT_TRUE(qt::syslogEntries().empty());
}

TEST_F(EditingTest, EditSelfNodeChecksTheObjectsOwnName) {
    struct Case {
        const char *own, *given;
        int32_t result;
    };
    // The given name has to equal the object's own exactly, so even a valid pointer is refused on
    // a missing dot or another case. Two empty names count as equal.
    const Case cases[] = {
        {"Device.WiFi.", "Device.WiFi.", 0},
        {"Device.WiFi.", "Device.WiFi", -1},
        {"Device.WiFi", "Device.WiFi.", -1},
        {"Device.WiFi.", "Device.WiFi..", -1},
        {"Device.WiFi.", "device.wifi.", -1},
        {"Device.WiFi.", "WiFi.", -1},
        {"Device.WiFi.", "", -1},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.own << "' edited as '" << c.given << "'");
        qt::ObjRoot root;
        const auto objs = qt::addObjects(root, {{c.own, 1, {{"P", 3, "old", 0x30}}}});
        EXPECT_EQ(qelvo_editSelfNode(objs[0], c.given, "P", "new", 9, 0x90), c.result);
        // Guards the index below and shows that nothing was appended, whether the edit was made or
        // refused.
        ASSERT_EQ(qt::params(objs[0]).size(), 1u);
        EXPECT_STREQ(qt::params(objs[0])[0]->value, c.result == 0 ? "new" : "old");
    }
    EXPECT_TRUE(qt::syslogEntries().empty());
}

// The object given is edited, not the first of its name in its list.
TEST_F(EditingTest, EditSelfNodeEditsTheObjectGiven) {
    qt::ObjRoot root;
    const auto objs = qt::addObjects(root, around({{"P", 2, "middle"}}));
    // objs[2] is the second object of that name; a search by name would have stopped at objs[1]
    // and changed "middle".
    ASSERT_EQ(qelvo_editSelfNode(objs[2], "Device.WiFi.", "P", "v", 9, 0x90), 0);
    EXPECT_EQ(qt::listImage(root), (std::vector<std::string>{
                                       "obj 'Device.WiFi' sid=0 oid=1 oper=0 flag=0x0",
                                       "  par 'P'='no final dot' id=1 flag=0x0",
                                       "obj 'Device.WiFi.' sid=0 oid=2 oper=0 flag=0x0",
                                       "  par 'P'='middle' id=2 flag=0x0",
                                       "obj 'Device.WiFi.' sid=0 oid=3 oper=0 flag=0x0",
                                       "  par 'P'='v' id=3 flag=0x0",
                                   }));
}

// ---- Refusals without a message ---------------------------------------------------

TEST_F(EditingTest, NullArgumentsAndEmptyListChangeNothing) {
    qt::ObjRoot root, empty;
    const auto objs = qt::addObjects(root, around({{"P", 2, "old"}}));
    ObjNode *r = root, *obj = objs[1];
    struct Case {
        const char *what;
        // Wrapping each call without arguments lets two functions with different parameters share
        // one table.
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"editNode, null root", [&] { return qelvo_editNode(nullptr, "Device.WiFi.", "P", "v", 0, 0); }},
        {"editNode, null object name", [&] { return qelvo_editNode(r, nullptr, "P", "v", 0, 0); }},
        {"editNode, null parameter name", [&] { return qelvo_editNode(r, "Device.WiFi.", nullptr, "v", 0, 0); }},
        {"editNode, empty list", [&] { return qelvo_editNode(empty, "Device.WiFi.", "P", "v", 0, 0); }},
        {"editSelfNode, null object", [&] { return qelvo_editSelfNode(nullptr, "Device.WiFi.", "P", "v", 0, 0); }},
        {"editSelfNode, null object name", [&] { return qelvo_editSelfNode(obj, nullptr, "P", "v", 0, 0); }},
        {"editSelfNode, null parameter name",
         [&] { return qelvo_editSelfNode(obj, "Device.WiFi.", nullptr, "v", 0, 0); }},
    };
    // Taken once, as every case has to leave the list exactly like this.
    const auto before = qt::listImage(root);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(qt::listImage(root), before);
        // 0 is the answer for a list without objects, so the edit aimed at the empty list must not
        // have created one.
        EXPECT_EQ(qelvo_isEmptyObj(empty), 0);
    }
    EXPECT_TRUE(qt::syslogEntries().empty());
}

}  // namespace
