// Changing values in place: qelvo_setValue and qelvo_setValueNameBased.
#include <syslog.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

const char kOverflow[] = "Buffer OverFlow \n";

// Starts each test with no log entries, so an entry found later came from the test's own body.
// Tests whose cases change values build a local list instead of using root_, because one case's
// change must not reach the next.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override { qt::clearSyslog(); }
    qt::LogSettings log_{5, QELVO_LOG_SYSLOG};
    qt::ObjRoot root_;
};

// Both setters of one call shape: by identifiers or by names.
struct Setter {
    const char *api;
    std::function<int32_t(ObjNode *, uint32_t occurrence, const char *value)> set;
};

// The parameter (paramId 7, "Channel") exists in candidates B and D of oid 5
// (names containing "Radio."); A and C lack it, X is no candidate. The root
// looks like a candidate and must not count. Returns every parameter in order:
// 0 A.Enable, 1 B.Channel, 2 B's second Channel, 3 X.Channel, 4 C.Power, 5 D.Channel.
std::vector<ParamNode *> buildCandidates(ObjNode *root) {
    // Gives the root both the oid and the name piece searched for. If it were counted, B would be
    // the third candidate and occurrence 2 would land on A, which has no Channel.
    strcpy(root->name, "Device.Radio.0.");
    root->oid = 5;
    const auto objs =
        qt::addObjects(root, {
                                 {"Device.Radio.A.", 5, {{"Enable", 1, "a-enable"}}},
                                 {"Device.Radio.B.", 5, {{"Channel", 7, "b", 0x11}, {"Channel", 7, "b2"}}},
                                 {"Device.Other.X.", 6, {{"Channel", 7, "x"}}},
                                 {"Device.Radio.C.", 5, {{"Power", 9, "c-power"}}},
                                 {"Device.Radio.D.", 5, {{"Channel", 7, "d", 0x22}}},
                             });
    std::vector<ParamNode *> out;
    for (ObjNode *obj : objs)
        for (ParamNode *param : qt::params(obj)) out.push_back(param);
    return out;
}

// An occurrence above 0 counts candidates from 1 whether or not they have the parameter, and the
// call fails if the chosen one lacks it. Occurrence 0 takes the first candidate that has it.
TEST_F(UpdateTest, OccurrenceChoosesTheParameterToChange) {
    const Setter setters[] = {
        {"qelvo_setValue", [](ObjNode *r, uint32_t n, const char *v) { return qelvo_setValue(r, 5, n, 7, v); }},
        {"qelvo_setValueNameBased",
         [](ObjNode *r, uint32_t n, const char *v) { return qelvo_setValueNameBased(r, "Radio.", n, "Channel", v); }},
    };
    struct Case {
        uint32_t occurrence;
        int changed;  // index of the parameter that changes, -1 for none
    };
    // With candidates A, B, C and D numbered 1 to 4: 0 passes over A and changes B's first Channel
    // (index 1), 1 and 3 fail on A and C, 2 gives index 1, 4 gives index 5, and 5 is past the end.
    // Index 2 is never expected, as B's second Channel must stay.
    const Case cases[] = {{0, 1}, {1, -1}, {2, 1}, {3, -1}, {4, 5}, {5, -1}, {0xFFFFFFFFu, -1}};
    for (const Setter &s : setters) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << s.api << " occurrence " << c.occurrence);
            qt::ObjRoot root, expected;
            buildCandidates(root);
            const auto want = buildCandidates(expected);
            // Applies the expected change by hand to a second list. For a refused call that list
            // stays untouched, so the comparison below also shows that a failure changes nothing.
            if (c.changed >= 0) strncpy(want[size_t(c.changed)]->value, "new", sizeof want[0]->value);
            EXPECT_EQ(s.set(root, c.occurrence, "new"), c.changed < 0 ? -1 : 0);
            EXPECT_EQ(qt::listImage(root), qt::listImage(expected));
        }
    }
    // Log entries pile up over both loops, so one check here covers every refusal: a choice that
    // finds nothing is not logged.
    EXPECT_TRUE(qt::syslogEntries().empty());
}

// ---- New values ---------------------------------------------------------------

// The former value is 127 characters long, so any remains of it would show.
TEST_F(UpdateTest, StoresValuesWholeOrNotAtAll) {
    const Setter setters[] = {
        {"qelvo_setValue", [](ObjNode *r, uint32_t, const char *v) { return qelvo_setValue(r, 3, 1, 4, v); }},
        {"qelvo_setValueNameBased",
         [](ObjNode *r, uint32_t, const char *v) { return qelvo_setValueNameBased(r, "Device.A.", 1, "P", v); }},
    };
    const std::string former = qt::text(127, 'f');
    struct Case {
        std::string value;
        bool stored;
    };
    // The field has 128 bytes with its terminator: 127 characters just fit, while 128 would need
    // 129 bytes and are refused.
    const Case cases[] = {
        {"", true},
        {"s", true},
        {qt::text(126), true},
        {qt::text(127, 'n'), true},
        {qt::text(128), false},
        {qt::text(1000), false},
    };
    for (const Setter &s : setters) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << s.api << " value of " << c.value.size() << " characters");
            qt::clearSyslog();
            qt::ObjRoot root;
            const auto objs = qt::addObjects(root, {{"Device.A.", 3, {{"P", 4, former, 0xF00D}}}});
            ParamNode *param = qt::params(objs[0])[0];
            EXPECT_EQ(s.set(root, 1, c.value.c_str()), c.stored ? 0 : -1);
            // Zero-filled, then only the characters are copied in, so the 128-byte comparison
            // demands zeros up to the end of the field. For "s" that is one character and 127
            // zeros; a refused value must leave all 127 characters of the former one.
            char want[128] = {};
            memcpy(want, c.stored ? c.value.data() : former.data(), c.stored ? c.value.size() : former.size());
            EXPECT_EQ(memcmp(param->value, want, sizeof want), 0) << "stored: '" << param->value << "'";
            EXPECT_STREQ(param->name, "P");
            EXPECT_EQ(param->paramId, 4);
            EXPECT_EQ(param->paramFlag, 0xF00Du);
            EXPECT_EQ(qt::params(objs[0]).size(), 1u);
            if (c.stored) {
                EXPECT_TRUE(qt::syslogEntries().empty());
            } else {
                ASSERT_EQ(qt::syslogEntries().size(), 1u);
                EXPECT_EQ(qt::syslogEntries()[0].priority, LOG_CRIT);
                EXPECT_EQ(qt::withoutLine(qt::syslogEntries()[0].text), std::string("{") + s.api + "}" + kOverflow);
            }
        }
    }
}

TEST_F(UpdateTest, ShorterValueReadsBackWithoutRemains) {
    qt::addObjects(root_, {{"Device.A.", 3, {{"P", 4, "a much longer former value"}}}});
    ASSERT_EQ(qelvo_setValue(root_, 3, 0, 4, "short"), 0);
    // Neither buffer is initialised, so the zeros checked at the end have to come from the getter:
    // it must fill all 128 bytes, not just the text and its terminator.
    char byId[128], byName[128];
    ASSERT_EQ(qelvo_getValue(root_, 3, 0, 4, byId), 0);
    EXPECT_STREQ(byId, "short");
    ASSERT_EQ(qelvo_setValueNameBased(root_, "A.", 0, "P", "x"), 0);
    ASSERT_EQ(qelvo_getValueNameBased(root_, "A.", 0, "P", byName), 0);
    EXPECT_STREQ(byName, "x");
    for (size_t i = 1; i < sizeof byName; ++i) EXPECT_EQ(byName[i], '\0') << "byte " << i;
}

// A value taken from the very record it is written to, whole or from
// inside it: the copy is a move within the field, never an overlapping copy.
TEST_F(UpdateTest, AValueTakenFromItsOwnFieldIsCopiedSafely) {
    struct Case {
        const char *what;
        // The new value starts inside the field being written. From offset 3 the source text is
        // bytes 3 to 126 and its target bytes 0 to 123, so the two overlap and a plain memcpy or
        // strcpy would be undefined.
        size_t offset;  // where in the old value the new one starts
        std::function<int32_t(ObjNode *, const char *)> set;
    };
    // 8 + 119 = 127 characters fill the field up to its terminator, so any shift leaves old
    // characters at the end that have to be cleared.
    const std::string old = "abcdefgh" + qt::text(119, 'z');
    const Case cases[] = {
        {"qelvo_setValue, the whole value", 0, [](ObjNode *r, const char *v) { return qelvo_setValue(r, 3, 0, 4, v); }},
        {"qelvo_setValue, its tail", 3, [](ObjNode *r, const char *v) { return qelvo_setValue(r, 3, 0, 4, v); }},
        {"qelvo_setValueNameBased", 0,
         [](ObjNode *r, const char *v) { return qelvo_setValueNameBased(r, "A.", 0, "P", v); }},
        {"qelvo_editNode", 5, [](ObjNode *r, const char *v) { return qelvo_editNode(r, "Device.A.", "P", v, 4, 0); }},
        {"qelvo_editSelfNode", 0,
         [](ObjNode *r, const char *v) { return qelvo_editSelfNode(qt::objects(r).at(0), "Device.A.", "P", v, 4, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::ObjRoot root;
        qt::addObjects(root, {{"Device.A.", 3, {{"P", 4, old.c_str()}}}});
        // Kept across the call: the checks below read through this pointer, so the call must
        // change the record in place and not replace it.
        ParamNode *param = qt::params(qt::objects(root).at(0)).at(0);
        ASSERT_EQ(c.set(root, param->value + c.offset), 0);
        EXPECT_EQ(std::string(param->value), old.substr(c.offset));
        for (size_t i = strlen(param->value); i < sizeof param->value; ++i) ASSERT_EQ(param->value[i], '\0') << i;
    }
}

// ---- Nothing chosen or nothing to store ---------------------------------------

TEST_F(UpdateTest, RefusesQuietlyWhenNothingIsChosen) {
    qt::addObjects(root_, {
                              {"Device.WiFi.Radio.1.", 5, {{"Channel", 7, "six"}}},
                              {"Device.WiFi.Radio.2.", 6, {{"Power", 8, "high"}}},
                          });
    ObjNode *root = root_;
    const std::string tooLong = qt::text(128);
    struct Case {
        const char *what;
        std::function<int32_t()> call;
    };
    // Adding 65536 leaves the low 16 bits alone, so 65541 would pass for oid 5 if the setter cut
    // it to 16 bits. The rows with a value that is too long also name a parameter the object
    // lacks: they must fail silently, so the overflow message is due only once a parameter has
    // been found.
    const Case cases[] = {
        {"oid + 65536", [&] { return qelvo_setValue(root, 5 + 65536, 0, 7, "v"); }},
        {"paramId + 65536", [&] { return qelvo_setValue(root, 5, 0, 7 + 65536, "v"); }},
        {"paramId of another object", [&] { return qelvo_setValue(root, 5, 0, 8, "v"); }},
        {"one object of that oid, occurrence 2", [&] { return qelvo_setValue(root, 5, 2, 7, "v"); }},
        {"piece in another case", [&] { return qelvo_setValueNameBased(root, "wifi", 0, "Channel", "v"); }},
        {"parameter name in another case", [&] { return qelvo_setValueNameBased(root, "WiFi", 0, "channel", "v"); }},
        {"parameter name one character longer",
         [&] { return qelvo_setValueNameBased(root, "WiFi", 0, "Channels", "v"); }},
        {"parameter the chosen object lacks",
         [&] { return qelvo_setValueNameBased(root, "Radio.1.", 0, "Power", "v"); }},
        {"too long, by id, parameter missing", [&] { return qelvo_setValue(root, 5, 0, 9, tooLong.c_str()); }},
        {"too long, by name, parameter missing",
         [&] { return qelvo_setValueNameBased(root, "Radio.2.", 0, "Channel", tooLong.c_str()); }},
        {"null value, by id", [&] { return qelvo_setValue(root, 5, 0, 7, nullptr); }},
        {"null value, by name", [&] { return qelvo_setValueNameBased(root, "WiFi", 0, "Channel", nullptr); }},
        {"null root, by id", [&] { return qelvo_setValue(nullptr, 5, 0, 7, "v"); }},
        {"null root, by name", [&] { return qelvo_setValueNameBased(nullptr, "WiFi", 0, "Channel", "v"); }},
        {"null piece", [&] { return qelvo_setValueNameBased(root, nullptr, 0, "Channel", "v"); }},
        {"null parameter name", [&] { return qelvo_setValueNameBased(root, "WiFi", 0, nullptr, "v"); }},
    };
    // Taken once, as all cases share the list and none may change it.
    const auto before = qt::listImage(root_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(qt::listImage(root_), before);
    }
    EXPECT_TRUE(qt::syslogEntries().empty());
}

// Two parameters of one object share id and name, so the search has to stop at the first.
// Occurrence 0 by id changes "one"; occurrence 2 by name counts objects, not parameters, and so
// reaches B's "three" and not A's "two".
TEST_F(UpdateTest, OnlyTheFirstOfTwinParametersChanges) {
    const auto objs = qt::addObjects(root_, {
                                                {"Device.A.", 5, {{"Twin", 7, "one"}, {"Twin", 7, "two"}}},
                                                {"Device.B.", 5, {{"Twin", 7, "three"}}},
                                            });
    ASSERT_EQ(qelvo_setValue(root_, 5, 0, 7, "by-id"), 0);
    ASSERT_EQ(qelvo_setValueNameBased(root_, "Device.", 2, "Twin", "by-name"), 0);
    const std::vector<std::string> want = {
        "obj 'Device.A.' sid=0 oid=5 oper=0 flag=0x0",
        "  par 'Twin'='by-id' id=7 flag=0x0",
        "  par 'Twin'='two' id=7 flag=0x0",
        "obj 'Device.B.' sid=0 oid=5 oper=0 flag=0x0",
        "  par 'Twin'='by-name' id=7 flag=0x0",
    };
    EXPECT_EQ(qt::listImage(root_), want);
}

}  // namespace
