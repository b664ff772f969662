// Appends of the attribute and ACS families: attribute texts are cut to fit
// without a word, ACS texts are measured and refused whole with a message.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

using qt::text;

// log_ is a fixture member, so level 5 with syslog output is set up before SetUp runs and stays
// for the whole test body. Tests that need another level declare their own LogSettings on top of
// it.
class AppendTest : public ::testing::Test {
protected:
    void SetUp() override { qt::clearSyslog(); }
    qt::LogSettings log_{5, QELVO_LOG_SYSLOG};
};

// ---- Attribute texts ---------------------------------------------------------

enum class AttrField { kObjName, kObjWebName, kName, kProfile, kWebName, kValidVal, kValue };

// The seven defaults all differ and each fits its field, so a text that lands in the wrong field,
// or spills into the next one, makes the comparison fail.
struct AttrTexts {
    std::string objName = "Obj.", objWebName = "objweb";
    std::string name = "Param", profile = "prof", webName = "web", validVal = "1,2,3", value = "val";

    // Returns a reference, so one accessor serves to overwrite a field of the input, to set its
    // expected text and to clear it.
    std::string &field(AttrField f) {
        switch (f) {
            case AttrField::kObjName: return objName;
            case AttrField::kObjWebName: return objWebName;
            case AttrField::kName: return name;
            case AttrField::kProfile: return profile;
            case AttrField::kWebName: return webName;
            case AttrField::kValidVal: return validVal;
            case AttrField::kValue: return value;
        }
        // Each enumerator returns inside the switch; this line only gives a result for a value
        // outside the enumeration.
        return value;
    }

    // Gathers the texts of both records into one value, so that a single comparison covers the
    // object and its parameter together. Both records must be non-null, which the callers assert
    // first.
    static AttrTexts stored(const ObjAttrNode &o, const ParamAttrNode &p) {
        AttrTexts t;
        t.objName = o.name;
        t.objWebName = o.webName;
        t.name = p.name;
        t.profile = p.profile;
        t.webName = p.webName;
        t.validVal = p.validVal;
        t.value = p.value;
        return t;
    }
    // The defaulted operator compares all seven members, so the neighbours of the field under test
    // are checked without naming them.
    bool operator==(const AttrTexts &) const = default;
};

// googletest finds this by argument lookup when a comparison fails. It prints lengths instead of
// texts of up to thousands of characters: an object name cut to 255 among default texts shows as
// {255,6,5,4,3,5,3}. Two values of equal lengths but different characters print alike.
void PrintTo(const AttrTexts &t, std::ostream *os) {
    *os << "{" << t.objName.size() << "," << t.objWebName.size() << "," << t.name.size() << "," << t.profile.size()
        << "," << t.webName.size() << "," << t.validVal.size() << "," << t.value.size() << "}";
}

// The rows sit on both sides of each limit: a profile of 63 characters is kept whole, while 64 and
// 100 both end as 63, because the last byte of the field is needed for the terminator.
TEST_F(AppendTest, AttributeTextsAreCutToCapacityMinusOneWithoutMessage) {
    struct Case {
        AttrField field;
        size_t length, stored;
    } const cases[] = {
        {AttrField::kObjName, 0, 0},        {AttrField::kObjName, 255, 255},    {AttrField::kObjName, 256, 255},
        {AttrField::kObjName, 300, 255},    {AttrField::kObjWebName, 127, 127}, {AttrField::kObjWebName, 128, 127},
        {AttrField::kObjWebName, 400, 127}, {AttrField::kName, 255, 255},       {AttrField::kName, 256, 255},
        {AttrField::kProfile, 63, 63},      {AttrField::kProfile, 64, 63},      {AttrField::kProfile, 100, 63},
        {AttrField::kWebName, 127, 127},    {AttrField::kWebName, 128, 127},    {AttrField::kValidVal, 1023, 1023},
        {AttrField::kValidVal, 1024, 1023}, {AttrField::kValidVal, 5000, 1023}, {AttrField::kValue, 127, 127},
        {AttrField::kValue, 128, 127},      {AttrField::kValue, 200, 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << static_cast<int>(c.field) << " length " << c.length);
        // Log, root and texts start afresh for each row, so a message or record of one row cannot
        // count in the next.
        qt::clearSyslog();
        qt::AttrRoot root;
        AttrTexts given;
        // Only the field under test is replaced. The letter q occurs in none of the default texts,
        // so a spill into a neighbour cannot go unnoticed.
        given.field(c.field) = text(c.length, 'q');
        ObjAttrNode *obj = qelvo_addObjAttrList(root, given.objName.c_str(), given.objWebName.c_str(), 7);
        // An assertion rather than an expectation, because the parameter is appended to obj and
        // both records are dereferenced below.
        ASSERT_NE(obj, nullptr);
        ParamAttrNode *param =
            qelvo_addParamAttrList(obj, given.name.c_str(), given.profile.c_str(), given.webName.c_str(),
                                   given.validVal.c_str(), given.value.c_str(), 1, 2, 3, 4, 5);
        ASSERT_NE(param, nullptr);

        // The cut field holds its prefix; its neighbours are untouched.
        AttrTexts expected = given;
        // Starts from the input and shortens one field, so for length 5000 of the valid values the
        // expected text is 1023 letters and the other six fields stay as given.
        expected.field(c.field) = text(c.stored, 'q');
        EXPECT_EQ(AttrTexts::stored(*obj, *param), expected);
        EXPECT_TRUE(qt::wellFormed(root.get()));
        // The fixture logs at level 5, so an empty log here means that cutting reports nothing,
        // unlike the refusals of the ACS appends.
        EXPECT_TRUE(qt::syslogTexts().empty());
    }
}

// For the attribute family a null text is not an error: the record is still made, the field reads
// as an empty string, and the numbers passed beside it arrive unchanged.
TEST_F(AppendTest, NullAttributeTextsLeaveEmptyFieldsAndKeepNumbers) {
    qt::AttrRoot root;
    ObjAttrNode *obj = qelvo_addObjAttrList(root, nullptr, nullptr, 0x80000001u);
    ASSERT_NE(obj, nullptr);
    ParamAttrNode *param = qelvo_addParamAttrList(obj, nullptr, nullptr, nullptr, nullptr, nullptr, -5, 6, -7, 8, 9);
    ASSERT_NE(param, nullptr);

    AttrTexts empty;
    // A default AttrTexts holds sample texts, so each field has to be cleared before it can stand
    // for a record without texts.
    for (AttrField f : {AttrField::kObjName, AttrField::kObjWebName, AttrField::kName, AttrField::kProfile,
                        AttrField::kWebName, AttrField::kValidVal, AttrField::kValue})
        empty.field(f).clear();
    EXPECT_EQ(AttrTexts::stored(*obj, *param), empty);
    // The value has its highest and lowest bits set, so a narrower or signed step on the way would
    // show.
    EXPECT_EQ(obj->objFlag, 0x80000001u);
    EXPECT_EQ(param->minVal, -5);
    EXPECT_EQ(param->maxVal, 6);
    EXPECT_EQ(param->minLen, -7);
    EXPECT_EQ(param->maxLen, 8);
    EXPECT_EQ(param->flag, 9u);
    EXPECT_TRUE(qt::syslogTexts().empty());
}

// The values reach both ends of the 32-bit range, and within a row the neighbouring limits differ,
// so exchanged arguments or a narrowed type would be noticed.
TEST_F(AppendTest, AttributeNumbersAreStoredAsPassed) {
    struct Case {
        int32_t minVal, maxVal, minLen, maxLen;
        uint32_t flag, objFlag;
    } const cases[] = {
        {-1, -2, -3, -4, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 0x80000000u, 0x00000001u},
        {100, 5, 50, 1, 0, 0},  // limits out of order are not checked
    };
    for (const Case &c : cases) {
        // minVal differs in each row (-1, INT32_MIN, 100), which is enough to tell from a failure
        // which row it came from.
        SCOPED_TRACE(c.minVal);
        qt::AttrRoot root;
        ObjAttrNode *obj = qelvo_addObjAttrList(root, "O", "W", c.objFlag);
        ASSERT_NE(obj, nullptr);
        ParamAttrNode *p =
            qelvo_addParamAttrList(obj, "P", "", "", "", "", c.minVal, c.maxVal, c.minLen, c.maxLen, c.flag);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(obj->objFlag, c.objFlag);
        EXPECT_EQ(p->minVal, c.minVal);
        EXPECT_EQ(p->maxVal, c.maxVal);
        EXPECT_EQ(p->minLen, c.minLen);
        EXPECT_EQ(p->maxLen, c.maxLen);
        EXPECT_EQ(p->flag, c.flag);
    }
}

// ---- ACS texts -----------------------------------------------------------------

TEST_F(AppendTest, AcsTextsAreStoredWholeOrRefusedWithTheirMessage) {
    // kNone means that a record is made. kSilent is a null return without a message, which a null
    // name gets. The other three name the text that was too long and so pick the expected message.
    enum class Refusal { kNone, kSilent, kObjName, kParamName, kAccessList };
    // Length 0 is a real case, the empty text, so a null pointer needs a value outside the valid
    // lengths. The two differ in outcome: an empty name is stored, a null name is refused.
    constexpr int kNull = -1;
    // The access length is not used in object rows. The last row makes both texts too long, 256
    // and 128, and expects only the name's message, which fixes the order in which they are
    // measured. A null access list is accepted and reads back as empty.
    struct Case {
        const char *what;
        bool object;  // qelvo_addAcsObjList, else qelvo_addAcsParamList
        int nameLength, accessLength;
        Refusal refusal;
    } const cases[] = {
        {"object name 255", true, 255, kNull, Refusal::kNone},
        {"object name 256", true, 256, kNull, Refusal::kObjName},
        {"object name 1000", true, 1000, kNull, Refusal::kObjName},
        {"object name empty", true, 0, kNull, Refusal::kNone},
        {"object name null", true, kNull, kNull, Refusal::kSilent},
        {"param name 255", false, 255, 3, Refusal::kNone},
        {"param name 256", false, 256, 3, Refusal::kParamName},
        {"param name 300", false, 300, 3, Refusal::kParamName},
        {"param name empty", false, 0, 3, Refusal::kNone},
        {"param name null", false, kNull, 3, Refusal::kSilent},
        {"access list 127", false, 4, 127, Refusal::kNone},
        {"access list 128", false, 4, 128, Refusal::kAccessList},
        {"access list 500", false, 4, 500, Refusal::kAccessList},
        {"access list empty", false, 4, 0, Refusal::kNone},
        {"access list null", false, 4, kNull, Refusal::kNone},
        {"name before access list", false, 256, 128, Refusal::kParamName},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::clearSyslog();
        qt::AcsRoot root;
        // The holder gives the parameter rows an object to append to, and it is the one object
        // already in the list: an accepted object makes the count 2, a refusal leaves it at 1.
        AcsObjNode *holder = qelvo_addAcsObjList(root, "Holder.", 0, 0);
        ASSERT_NE(holder, nullptr);
        // The strings stay alive until the end of the row, because nameArg and accessArg point
        // into them and the expected messages quote them.
        const std::string name = c.nameLength == kNull ? "" : text(static_cast<size_t>(c.nameLength), 'n');
        const std::string access = c.accessLength == kNull ? "" : text(static_cast<size_t>(c.accessLength), 'a');
        const char *nameArg = c.nameLength == kNull ? nullptr : name.c_str();
        const char *accessArg = c.accessLength == kNull ? nullptr : access.c_str();

        // Declared after the root and the holder exist, so its live-block count covers only what
        // the call under test allocates.
        qt::Heap heap;
        // The two appends return different record types, and the conditional operator needs one
        // common type, hence the casts to void pointer.
        void *made = c.object ? static_cast<void *>(qelvo_addAcsObjList(root, nameArg, -3, 0x30u))
                              : static_cast<void *>(qelvo_addAcsParamList(holder, nameArg, accessArg, 0x1000u));

        // Stays empty for kNone and kSilent, so those rows also prove that nothing was logged.
        std::vector<std::string> messages;
        switch (c.refusal) {
            case Refusal::kNone:
            case Refusal::kSilent: break;
            case Refusal::kObjName:
                messages = {"{qelvo_addAcsObjList}Object Name Buffer OverFlow [" + name + "]\n"};
                break;
            case Refusal::kParamName:
                // A parameter refusal quotes the whole rejected text and its measured length: for
                // the row of 300 the message ends in ParamNameLen[300], not in the capacity.
                messages = {"{qelvo_addAcsParamList}Param Name Buffer OverFlow ParamName[" + name + "]: ParamNameLen[" +
                            std::to_string(name.size()) + "]\n"};
                break;
            case Refusal::kAccessList:
                messages = {"{qelvo_addAcsParamList}Param Value Buffer OverFlow ParamName [" + name + "] ParamValue[" +
                            access + "]: ParamValueLen[" + std::to_string(access.size()) + "]\n"};
                break;
        }
        EXPECT_EQ(qt::syslogTextsWithoutLines(), messages);
        // Priority 2 is the critical level of syslog. With no entries the loop checks nothing,
        // which suits the silent rows.
        for (const auto &entry : qt::syslogEntries()) EXPECT_EQ(entry.priority, 2);

        const auto objs = qt::records<AcsObjNode>(root->link);
        const auto params = qt::records<AcsParamNode>(holder->paramList);
        if (c.refusal == Refusal::kNone) {
            ASSERT_NE(made, nullptr);
            if (c.object) {
                ASSERT_EQ(objs.size(), 2u);
                // The returned pointer must be the record linked at the tail, after the holder,
                // and not some other copy.
                EXPECT_EQ(objs[1], made);
                EXPECT_EQ(std::string(objs[1]->name), name);
                // The parameter list of a new object must already be a proper empty list, since
                // parameters are appended to it directly.
                EXPECT_TRUE(qt::records<AcsParamNode>(objs[1]->paramList).empty());
            } else {
                ASSERT_EQ(params.size(), 1u);
                EXPECT_EQ(params[0], made);
                EXPECT_EQ(std::string(params[0]->name), name);
                EXPECT_EQ(std::string(params[0]->accessList), access);
            }
        } else {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(objs.size(), 1u);
            EXPECT_TRUE(params.empty());
            // The record is allocated before its texts are judged, as the exhausted-heap table
            // below shows, so a refusal has to release it again. This check catches a refusal that
            // leaves the block behind.
            EXPECT_EQ(heap.liveBlocks(), 0u);
        }
        EXPECT_TRUE(qt::wellFormed(root.get()));
    }
}

// The level governs only the message. At levels 1 and 0 the critical text is dropped, but the
// over-long text is still refused with null.
TEST_F(AppendTest, AcsRefusalBelowCriticalLevelIsSilent) {
    // 256 and 128 are the shortest lengths that are refused for a name and an access list.
    const std::string longName = text(256), longAccess = text(128);
    for (uint16_t level : {1, 0}) {
        // Both outputs are switched on, so silence on console and syslog comes from the level and
        // not from a closed output.
        qt::LogSettings log(level, QELVO_LOG_SYSLOG | QELVO_LOG_CONSOLE);
        qt::AcsRoot root;
        AcsObjNode *holder = qelvo_addAcsObjList(root, "Holder.", 0, 0);
        ASSERT_NE(holder, nullptr);
        qt::clearSyslog();
        const std::string console = qt::captureStdout([&] {
            EXPECT_EQ(qelvo_addAcsObjList(root, longName.c_str(), 0, 0), nullptr);
            EXPECT_EQ(qelvo_addAcsParamList(holder, "P", longAccess.c_str(), 0), nullptr);
        });
        EXPECT_EQ(console, "") << level;
        EXPECT_TRUE(qt::syslogTexts().empty()) << level;
        EXPECT_EQ(qt::records<AcsObjNode>(root->link).size(), 1u);
    }
}

// Signed and unsigned words are taken to their limits. The second row gives the object and its
// parameter different flags, so one cannot stand in for the other.
TEST_F(AppendTest, AcsWordsKeepAllBits) {
    struct Case {
        int32_t objOper;
        uint32_t objFlag, flag;
    } const cases[] = {
        {-1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {INT32_MIN, 0x80000000u, 0x3000u},
        {INT32_MAX, 0, 0x80002001u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.objOper);
        qt::AcsRoot root;
        AcsObjNode *obj = qelvo_addAcsObjList(root, "O.", c.objOper, c.objFlag);
        ASSERT_NE(obj, nullptr);
        AcsParamNode *p = qelvo_addAcsParamList(obj, "P", "Subscriber", c.flag);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(obj->objOper, c.objOper);
        EXPECT_EQ(obj->objFlag, c.objFlag);
        EXPECT_EQ(p->flag, c.flag);
    }
}

// ---- Both families -------------------------------------------------------------

// What the two families' appends look like to a test that only orders records.
struct AttrFamily {
    using Root = qt::AttrRoot;
    using Obj = ObjAttrNode;
    using Param = ParamAttrNode;
    // Hides the web name and flag that only this family has, so a typed test can call addObj with
    // a root and a name for either family.
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addObjAttrList(root, name, "w", 0); }
    static Param *addParam(Obj *obj, const char *name) {
        // Null texts are fine here, since attribute appends store them as empty fields.
        return qelvo_addParamAttrList(obj, name, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    }
};

// Offers the same three type names and two functions as AttrFamily. A typed test compiles only if
// both families keep them in step.
struct AcsFamily {
    using Root = qt::AcsRoot;
    using Obj = AcsObjNode;
    using Param = AcsParamNode;
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addAcsObjList(root, name, 0, 0); }
    // The access list may be null, but the name may not: a null name would make the ACS append
    // return null.
    static Param *addParam(Obj *obj, const char *name) { return qelvo_addAcsParamList(obj, name, nullptr, 0); }
};

// Deriving from AppendTest gives the typed tests the same cleared log and level.
template <class F>
class FamilyAppendTest : public AppendTest {};
using Families = ::testing::Types<AttrFamily, AcsFamily>;
TYPED_TEST_SUITE(FamilyAppendTest, Families);

template <class Record>
std::vector<std::string> namesOf(ListLink &head) {
    // Names are copied into strings, so the result does not depend on the records afterwards.
    // Record cannot be deduced from the list head, so callers have to name it.
    std::vector<std::string> out;
    for (Record *r : qt::records<Record>(head)) out.emplace_back(r->name);
    return out;
}

TYPED_TEST(FamilyAppendTest, AppendsKeepTheirOrderAndTheirObject) {
    using F = TypeParam;
    typename F::Root root;
    auto *a = F::addObj(root, "A.");
    auto *b = F::addObj(root, "B.");
    auto *a2 = F::addObj(root, "A.");  // names need not be unique
    ASSERT_TRUE(a && b && a2);
    // Parameters are added only after all three objects exist, so a is no longer the tail. An
    // append that went to the last object, whatever it was given, would fail below.
    ASSERT_NE(F::addParam(a, "P1"), nullptr);
    ASSERT_NE(F::addParam(a, "P2"), nullptr);
    ASSERT_NE(F::addParam(b, "Q1"), nullptr);

    EXPECT_EQ(namesOf<typename F::Obj>(root->link), (std::vector<std::string>{"A.", "B.", "A."}));
    EXPECT_EQ(namesOf<typename F::Param>(a->paramList), (std::vector<std::string>{"P1", "P2"}));
    EXPECT_EQ(namesOf<typename F::Param>(b->paramList), (std::vector<std::string>{"Q1"}));
    // a2 has the same name as a but must stay empty: the object is chosen by pointer, not by name.
    EXPECT_TRUE(namesOf<typename F::Param>(a2->paramList).empty());
    // The root's own paramList is only zero-filled, and stays so.
    EXPECT_EQ(root->paramList.next, nullptr);
    EXPECT_EQ(root->paramList.prev, nullptr);
    EXPECT_TRUE(qt::wellFormed(root.get()));
}

TYPED_TEST(FamilyAppendTest, ReservedAreaIsZero) {
    using F = TypeParam;
    typename F::Root root;
    auto *obj = F::addObj(root, "A.");
    ASSERT_NE(obj, nullptr);
    // An assertion stops at the first non-zero byte, giving one failure instead of one for each
    // byte of the area.
    for (unsigned char byte : obj->reserved) ASSERT_EQ(byte, 0);
}

// ---- Exhausted heap and null pointers ---------------------------------------

struct Lists {
    // Members are initialised in the order of declaration, so both roots must stand above the
    // objects that are appended to them.
    qt::AttrRoot attr;
    qt::AcsRoot acs;
    ObjAttrNode *attrObj = qelvo_addObjAttrList(attr, "AttrObj.", "w", 0);
    AcsObjNode *acsObj = qelvo_addAcsObjList(acs, "AcsObj.", 0, 0);

    // Counts the records of both families at once, so a call that touched the wrong list is
    // noticed too. Fresh lists give 2: one object in each and no parameters.
    size_t records() {
        return qt::records<ObjAttrNode>(attr->link).size() + qt::records<ParamAttrNode>(attrObj->paramList).size() +
               qt::records<AcsObjNode>(acs->link).size() + qt::records<AcsParamNode>(acsObj->paramList).size();
    }
};

struct Call {
    const char *what;
    // The result is a void pointer so that four appends with different record types fit into one
    // table.
    std::function<void *(Lists &)> run;
    const char *message;  // what an exhausted heap reports
};

const std::vector<Call> &appendCalls() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<Call> calls = {
        {"attribute object", [](Lists &l) -> void * { return qelvo_addObjAttrList(l.attr, "O", "W", 1); },
         "{qelvo_addObjAttrList} malloc failed\n"},
        {"attribute parameter",
         [](Lists &l) -> void * { return qelvo_addParamAttrList(l.attrObj, "P", "pr", "w", "vv", "v", 1, 2, 3, 4, 5); },
         "{qelvo_addParamAttrList}malloc failed\n"},
        {"ACS object", [](Lists &l) -> void * { return qelvo_addAcsObjList(l.acs, "O", 1, 2); },
         "{qelvo_addAcsObjList} malloc failed\n"},
        {"ACS object, null name", [](Lists &l) -> void * { return qelvo_addAcsObjList(l.acs, nullptr, 1, 2); },
         "{qelvo_addAcsObjList} malloc failed\n"},
        {"ACS parameter", [](Lists &l) -> void * { return qelvo_addAcsParamList(l.acsObj, "P", "Subscriber", 0); },
         "{qelvo_addAcsParamList}malloc failed\n"},
        {"ACS parameter, null name",
         [](Lists &l) -> void * { return qelvo_addAcsParamList(l.acsObj, nullptr, nullptr, 0); },
         "{qelvo_addAcsParamList}malloc failed\n"},
        {"ACS parameter, over-long texts",
         [](Lists &l) -> void * {
             // With the heap exhausted the expected report is the failed allocation, not the
             // overflow, although both texts are too long. The null-name rows expect the same, so
             // allocation comes before any look at the texts. The strings must outlive the call
             // that reads them.
             const std::string name = text(300), access = text(200);
             return qelvo_addAcsParamList(l.acsObj, name.c_str(), access.c_str(), 0);
         },
         "{qelvo_addAcsParamList}malloc failed\n"},
    };
    return calls;
}

TEST_F(AppendTest, ExhaustedHeapReportsEachFunctionsOwnMessage) {
    for (const Call &call : appendCalls()) {
        // Level 2 is the lowest at which the critical message appears. At level 1 the call must
        // still fail cleanly, but without a word.
        for (uint16_t level : {5, 2, 1}) {
            SCOPED_TRACE(testing::Message() << call.what << ", level " << level);
            qt::LogSettings log(level, QELVO_LOG_SYSLOG);
            // The lists are built before the heap is told to fail, so failure number 1 hits the
            // append under test and not the set-up.
            Lists lists;
            const size_t before = lists.records();
            qt::clearSyslog();
            qt::Heap heap;
            heap.failAt(1);
            EXPECT_EQ(call.run(lists), nullptr);
            const auto expected = level >= 2 ? std::vector<std::string>{call.message} : std::vector<std::string>{};
            EXPECT_EQ(qt::syslogTextsWithoutLines(), expected);
            for (const auto &entry : qt::syslogEntries()) EXPECT_EQ(entry.priority, 2);
            // A failed append must not leave a half-linked record: the two set-up objects are
            // still all there is.
            EXPECT_EQ(lists.records(), before);
            EXPECT_EQ(heap.liveBlocks(), 0u);
        }
    }
}

// A null list is refused by all four appends with nothing allocated and, even at the fixture's
// level 5, nothing logged.
TEST_F(AppendTest, NullRootOrObjectGivesNullWithoutMessage) {
    qt::Heap heap;
    EXPECT_EQ(qelvo_addObjAttrList(nullptr, "O", "W", 1), nullptr);
    EXPECT_EQ(qelvo_addParamAttrList(nullptr, "P", "pr", "w", "vv", "v", 1, 2, 3, 4, 5), nullptr);
    EXPECT_EQ(qelvo_addAcsObjList(nullptr, "O", 1, 2), nullptr);
    EXPECT_EQ(qelvo_addAcsParamList(nullptr, "P", "Subscriber", 0), nullptr);
    EXPECT_TRUE(qt::syslogTexts().empty());
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

}  // namespace
