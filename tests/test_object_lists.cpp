// Object lists: the three appends and the emptiness test, at every boundary
// of their texts and identifiers, and on every refusal.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

// The lists one test case works on: an object root, an object in a second
// root to take parameters, and a parameter-only root.
struct Lists {
    // The three roots stay separate so that a record landing in the wrong list shows up in the
    // checks on the others.
    qt::ObjRoot objects;
    qt::ObjRoot holder;
    // Members initialise in declaration order, so holder has to stay above obj. This append takes
    // one heap block, which is why tests read the live block count only after building a Lists.
    ObjNode *obj = qelvo_addObjList(holder, "Device.Holder.", 0, 0, 0, 0);
    qt::ParamRoot only;
};

// One of the three append functions, seen uniformly.
struct Append {
    const char *function;
    // The result is a void pointer because one append returns an ObjNode and the other two a
    // ParamNode; nameOf casts it back.
    std::function<void *(Lists &, const char *name, const char *value)> call;
    std::function<std::vector<std::string>(Lists &)> names;  // of the list appended to
    std::function<std::string(const std::string &name)> nameTooLong;
    std::string mallocFailed;
};

// Walks the root's own link, where qelvo_paramListOnly hangs its records, whereas qt::paramNames
// is given an object and reads that object's parameters.
std::vector<std::string> paramOnlyNames(ParamNode *root) {
    std::vector<std::string> out;
    for (ParamNode *p : qt::records<ParamNode>(root->link)) out.emplace_back(p->name);
    return out;
}

const Append kAddObj{
    "qelvo_addObjList",
    [](Lists &l, const char *name, const char *) {
        // Objects carry no value, so the third argument is dropped and an overlong value cannot
        // make this append refuse.
        return static_cast<void *>(qelvo_addObjList(l.objects, name, 1, 2, 3, 4));
    },
    [](Lists &l) { return qt::objectNames(l.objects); },
    [](const std::string &name) { return "{qelvo_addObjList}Object Name Buffer OverFlow [" + name + "]\n"; },
    "{qelvo_addObjList} malloc failed\n"};

const Append kAddParam{"qelvo_addParamList",
                       [](Lists &l, const char *name, const char *value) {
                           // The target is the object itself, not the root that holds it. 7 is the
                           // identifier and 8 the flag, the same as for the parameter-only append,
                           // so the two can share test cases.
                           return static_cast<void *>(qelvo_addParamList(l.obj, name, 7, value, 8));
                       },
                       [](Lists &l) { return qt::paramNames(l.obj); },
                       [](const std::string &name) {
                           // The expected texts are compared exactly, and the three functions
                           // differ in spacing and detail: this one adds the length of the name,
                           // and the parameter-only one ends with a space before the newline.
                           return "{qelvo_addParamList}Param Name Buffer OverFlow ParamName[" + name +
                                  "]: ParamNameLen[" + std::to_string(name.size()) + "]\n";
                       },
                       "{qelvo_addParamList}malloc failed\n"};

const Append kParamOnly{
    "qelvo_paramListOnly",
    [](Lists &l, const char *name, const char *value) {
        return static_cast<void *>(qelvo_paramListOnly(l.only, name, 7, value, 8));
    },
    [](Lists &l) { return paramOnlyNames(l.only); },
    [](const std::string &name) { return "{qelvo_paramListOnly} Param Name Buffer OverFlow [" + name + "] \n"; },
    "{qelvo_paramListOnly} malloc failed\n"};

// The tables hold addresses, not copies, because nameOf and the level test recognise the object
// append by comparing with &kAddObj.
const Append *const kAllAppends[] = {&kAddObj, &kAddParam, &kParamOnly};
const Append *const kParamAppends[] = {&kAddParam, &kParamOnly};

// Both parameter appends word this message alike, so only the function name varies. For a
// 128-character value it ends in "ParamValueLen[128]" and a newline.
std::string valueTooLong(const Append &a, const std::string &name, const std::string &value) {
    return std::string("{") + a.function + "}Param Value Buffer OverFlow ParamName [" + name + "] ParamValue[" + value +
           "]: ParamValueLen[" + std::to_string(value.size()) + "]\n";
}

// The name and value fields of a record an append returned.
std::string nameOf(const Append &a, void *record) {
    // The void pointer says nothing about its record type, so the append that made it decides the
    // cast. The record must not be null, as its name is read straight away.
    return &a == &kAddObj ? static_cast<ObjNode *>(record)->name : static_cast<ParamNode *>(record)->name;
}

// Gives the tests a heap whose live blocks can be counted and whose allocations can be made to
// fail, and a log at level 5 going to syslog. That level admits the refusal messages, which have
// priority 2, so an empty log means that nothing was reported.
class ObjectLists : public testing::Test {
protected:
    qt::Heap heap;
    qt::LogSettings settings{5, QELVO_LOG_SYSLOG};
    void SetUp() override { qt::clearSyslog(); }

    // Compares the whole log in order, so an extra message fails as surely as a missing one, and
    // an empty list demands silence. It sees what was logged since the last qt::clearSyslog, so
    // loops clear the log for each case.
    void expectReported(const std::vector<std::string> &messages) {
        EXPECT_EQ(qt::syslogTextsWithoutLines(), messages);
        for (const qt::LogEntry &e : qt::syslogEntries()) EXPECT_EQ(e.priority, 2) << e.text;
    }
};

// ---- Texts ------------------------------------------------------------------

TEST_F(ObjectLists, NamesUpTo255CharactersAreStoredWholeLongerOnesRefused) {
    // nullopt: a null name, refused without a message.
    const std::optional<size_t> lengths[] = {0, 1, 254, 255, 256, 257, 1000, std::nullopt};
    for (const Append *a : kAllAppends) {
        for (const std::optional<size_t> &length : lengths) {
            SCOPED_TRACE(testing::Message()
                         << a->function << ", name of " << (length ? std::to_string(*length) : std::string("null")));
            qt::clearSyslog();
            Lists l;
            // Taken after Lists is built, because the holder's object already occupies a block;
            // the later comparison then measures this append alone.
            const size_t before = heap.liveBlocks();
            const std::string name = length ? qt::text(*length, 'n') : std::string();
            // For a null length the string is only a placeholder and nullptr is what gets passed.
            // Length 0 passes a real empty string, which is stored, while null is refused.
            void *record = a->call(l, length ? name.c_str() : nullptr, "v");

            // The limit leaves room for the terminator: 255 characters and the closing zero fill
            // 256 bytes, so 256 characters no longer fit.
            if (length && *length <= 255) {
                // A fatal assertion, because nameOf would otherwise dereference null.
                ASSERT_NE(record, nullptr);
                EXPECT_EQ(nameOf(*a, record), name);
                EXPECT_EQ(a->names(l), std::vector<std::string>{name});
                // Exactly one new block: the texts live inside the record and have no allocation
                // of their own.
                EXPECT_EQ(heap.liveBlocks(), before + 1);
                expectReported({});
            } else {
                EXPECT_EQ(record, nullptr);
                EXPECT_TRUE(a->names(l).empty());
                // A refused append may not leave a block behind, whichever reason it was refused
                // for.
                EXPECT_EQ(heap.liveBlocks(), before);
                expectReported(length ? std::vector<std::string>{a->nameTooLong(name)} : std::vector<std::string>{});
            }
            // Checks the lists that were not appended to as well, so stray link writes are caught
            // after refusals too.
            EXPECT_TRUE(qt::wellFormed(l.objects.get()));
            EXPECT_TRUE(qt::wellFormed(l.holder.get()));
            EXPECT_TRUE(qt::wellFormed(l.only.get()));
        }
    }
}

TEST_F(ObjectLists, ValuesUpTo127CharactersAreStoredWholeLongerOnesRefused) {
    struct Case {
        std::optional<size_t> length;  // nullopt: a null value
        bool stored;
    };
    // Unlike a null name, a null value is accepted and reads back as an empty string. 127
    // characters plus the terminator fill 128 bytes, so 128 is the first length refused.
    const Case cases[] = {{std::nullopt, true}, {0, true},    {1, true},    {126, true},
                          {127, true},          {128, false}, {129, false}, {600, false}};
    for (const Append *a : kParamAppends) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << a->function << ", value of "
                                            << (c.length ? std::to_string(*c.length) : std::string("null")));
            qt::clearSyslog();
            Lists l;
            const size_t before = heap.liveBlocks();
            const std::string value = c.length ? qt::text(*c.length, 'v') : std::string();
            // The cast holds because the loop runs over kParamAppends only, whose two functions
            // both return a ParamNode.
            auto *param = static_cast<ParamNode *>(a->call(l, "Enable", c.length ? value.c_str() : nullptr));

            if (c.stored) {
                ASSERT_NE(param, nullptr);
                EXPECT_EQ(std::string(param->value), value);
                EXPECT_STREQ(param->name, "Enable");
                EXPECT_EQ(a->names(l), std::vector<std::string>{"Enable"});
                expectReported({});
            } else {
                EXPECT_EQ(param, nullptr);
                EXPECT_TRUE(a->names(l).empty());
                EXPECT_EQ(heap.liveBlocks(), before);
                expectReported({valueTooLong(*a, "Enable", value)});
            }
        }
    }
}

TEST_F(ObjectLists, AnOverlongNameIsReportedBeforeTheValueIsLookedAt) {
    // Both texts are one character over their limits, 255 and 127, so either alone would cause a
    // refusal. The log may then hold the name message only, which fixes the order of the checks.
    const std::string name = qt::text(256, 'n');
    const std::string value = qt::text(128, 'v');
    for (const Append *a : kParamAppends) {
        SCOPED_TRACE(a->function);
        qt::clearSyslog();
        Lists l;
        const size_t before = heap.liveBlocks();
        EXPECT_EQ(a->call(l, name.c_str(), value.c_str()), nullptr);
        expectReported({a->nameTooLong(name)});
        EXPECT_EQ(heap.liveBlocks(), before);
    }
}

// ---- Identifiers and words -----------------------------------------------------

TEST_F(ObjectLists, IdentifiersKeepTheirLow16BitsAndWordsAll32) {
    struct Case {
        uint32_t sid, oid, paramId;
        uint16_t storedSid, storedOid, storedParamId;
        int32_t objOper;
        uint32_t flag;
    };
    // The expected values are written out instead of computed. For example, 0xABCDE loses its top
    // digit and is stored as 0xBCDE, and 0x10000 becomes 0. The signed extremes and flags with the
    // top bit set show that the 32-bit fields lose nothing.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0xFFFF, 0xFFFE, 0xFFFF, 65535, 65534, 65535, -1, 0xFFFFFFFF},
        {0x10000, 0x10001, 0x1FFFF, 0, 1, 0xFFFF, INT32_MIN, 0x80000000},
        {0x12345, 0xABCDE, 0xFFFFFFFF, 0x2345, 0xBCDE, 0xFFFF, INT32_MAX, 0x80000001},
    };
    qt::ObjRoot root;
    qt::ParamRoot only;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "sid " << c.sid << " oid " << c.oid << " paramId " << c.paramId);
        // The arguments narrow at the call, as a C caller's 32-bit numbers do.
        ObjNode *obj = qelvo_addObjList(root, "Device.", static_cast<uint16_t>(c.sid), static_cast<uint16_t>(c.oid),
                                        c.objOper, c.flag);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->sid, c.storedSid);
        EXPECT_EQ(obj->oid, c.storedOid);
        EXPECT_EQ(obj->objOper, c.objOper);
        EXPECT_EQ(obj->flag, c.flag);

        // Both parameter appends get the same arguments, so one set of checks covers them. The
        // first needs the obj that was asserted non-null above.
        ParamNode *params[] = {qelvo_addParamList(obj, "p", static_cast<uint16_t>(c.paramId), "v", c.flag),
                               qelvo_paramListOnly(only, "p", static_cast<uint16_t>(c.paramId), "v", c.flag)};
        for (ParamNode *p : params) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->paramId, c.storedParamId);
            EXPECT_EQ(p->paramFlag, c.flag);
        }
    }
}

// ---- Shape of the lists --------------------------------------------------------

TEST_F(ObjectLists, AppendsKeepTheirOrderAndStayInTheirOwnList) {
    qt::ObjRoot root;
    // The root's fields other than its link belong to the caller.
    ListLink sentinel{&sentinel, &sentinel};
    // Pointing paramList at an outside link, not at itself, makes any reset or append through it
    // visible: the root's pointers or the sentinel's would change.
    root->paramList = {&sentinel, &sentinel};
    strcpy(root->name, "caller's root");
    root->oid = 77;

    ObjNode *a = qelvo_addObjList(root, "A.", 1, 1, 0, 0);
    ObjNode *b = qelvo_addObjList(root, "B.", 2, 2, 0, 0);
    ObjNode *c = qelvo_addObjList(root, "A.", 3, 3, 0, 0);  // names need not be unique
    // The parameter appends below use a and c as their targets, so a failed object append has to
    // end the test here.
    ASSERT_TRUE(a && b && c);
    ASSERT_NE(qelvo_addParamList(a, "P1", 1, "one", 0), nullptr);
    // A null value here and an empty one for Q1 must read back the same, as the two checks on
    // value below confirm.
    ASSERT_NE(qelvo_addParamList(a, "P2", 2, nullptr, 0), nullptr);
    ASSERT_NE(qelvo_addParamList(c, "Q1", 1, "", 0), nullptr);

    // Compares addresses, since two of the objects share the name "A." and names alone could not
    // show their order.
    EXPECT_EQ(qt::objects(root), (std::vector<ObjNode *>{a, b, c}));
    EXPECT_EQ(qt::paramNames(a), (std::vector<std::string>{"P1", "P2"}));
    EXPECT_TRUE(qt::paramNames(b).empty());
    EXPECT_EQ(qt::paramNames(c), std::vector<std::string>{"Q1"});
    EXPECT_STREQ(qt::params(a)[1]->value, "");
    EXPECT_STREQ(qt::params(c)[0]->value, "");
    EXPECT_TRUE(qt::wellFormed(root.get()));

    EXPECT_EQ(root->paramList.next, &sentinel);
    EXPECT_EQ(root->paramList.prev, &sentinel);
    EXPECT_EQ(sentinel.next, &sentinel);
    EXPECT_STREQ(root->name, "caller's root");
    EXPECT_EQ(root->oid, 77);

    qt::ParamRoot only;
    ParamNode *p1 = qelvo_paramListOnly(only, "P1", 1, "x", 0);
    ParamNode *p2 = qelvo_paramListOnly(only, "P2", 2, "y", 0);
    EXPECT_EQ(qt::records<ParamNode>(only.get()->link), (std::vector<ParamNode *>{p1, p2}));
    EXPECT_TRUE(qt::wellFormed(only.get()));
}

TEST_F(ObjectLists, NewObjectsAreZeroFilledWithAnEmptyParamList) {
    qt::ObjRoot root;
    ObjNode *obj = qelvo_addObjList(root, "Device.", 1, 2, 3, 4);
    ASSERT_NE(obj, nullptr);
    // An empty list is one whose two links point back at itself, not one with null links.
    EXPECT_EQ(obj->paramList.next, &obj->paramList);
    EXPECT_EQ(obj->paramList.prev, &obj->paramList);
    // Viewed as bytes so that the check does not depend on the type of reserved: the number of
    // zero bytes must equal its size.
    const auto *reserved = reinterpret_cast<const unsigned char *>(&obj->reserved);
    EXPECT_EQ(std::count(reserved, reserved + sizeof obj->reserved, 0),
              static_cast<std::ptrdiff_t>(sizeof obj->reserved));
    // "Device." has 7 characters, so index 7 is the terminator and everything from there to the
    // end of the buffer must be zero, not just the first byte.
    EXPECT_EQ(std::count(obj->name + 7, obj->name + sizeof obj->name, '\0'),
              static_cast<std::ptrdiff_t>(sizeof obj->name - 7));

    ParamNode *param = qelvo_addParamList(obj, "Enable", 1, "1", 2);
    ASSERT_NE(param, nullptr);
    // The value "1" takes one byte, so the remaining size minus 1 bytes must be zero.
    EXPECT_EQ(std::count(param->value + 1, param->value + sizeof param->value, '\0'),
              static_cast<std::ptrdiff_t>(sizeof param->value - 1));
}

TEST_F(ObjectLists, ParameterGoesToAnObjectThatIsInNoList) {
    // Allocated directly instead of appended, so its link stays null. Its paramList is null too,
    // which is not an empty list, and must be initialised before the first append.
    auto *obj = static_cast<ObjNode *>(qelvo_calloc(1, sizeof(ObjNode), "test", __LINE__));
    ASSERT_NE(obj, nullptr);
    qelvo_initList(&obj->paramList);
    ASSERT_NE(qelvo_addParamList(obj, "P1", 1, "x", 0), nullptr);
    ASSERT_NE(qelvo_addParamList(obj, "P2", 2, "y", 0), nullptr);
    EXPECT_EQ(qt::paramNames(obj), (std::vector<std::string>{"P1", "P2"}));
    // Appending parameters works on paramList alone and must not touch the object's own link.
    EXPECT_EQ(obj->link.next, nullptr);
    EXPECT_EQ(obj->link.prev, nullptr);

    // No root holds this object, so the test frees it by hand, parameters first because they are
    // reached through it.
    for (ParamNode *p : qt::params(obj)) qelvo_free(p, "test", __LINE__);
    qelvo_free(obj, "test", __LINE__);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(ObjectLists, IsEmptyObjLooksAtTheRootsLinkOnly) {
    qt::ObjRoot root;
    // The result is not a truth value: 0 means empty and -1 means that there are objects.
    EXPECT_EQ(qelvo_isEmptyObj(root), 0);

    // Parameters hung on the root's own paramList mean nothing to it.
    qelvo_initList(&root->paramList);
    // The root is itself an ObjNode, so it can take parameters, but only once its paramList has
    // been initialised, as done just above.
    ParamNode *onRoot = qelvo_addParamList(root, "OnRoot", 1, "x", 0);
    ASSERT_NE(onRoot, nullptr);
    EXPECT_EQ(qelvo_isEmptyObj(root), 0);

    ObjNode *a = qelvo_addObjList(root, "A.", 0, 0, 0, 0);
    ObjNode *b = qelvo_addObjList(root, "B.", 0, 0, 0, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(qelvo_isEmptyObj(root), -1);
    // Removing a leaves b, so the root still counts as non-empty; only the second removal brings
    // the result back to 0.
    EXPECT_EQ(qelvo_delObjPtr(root, a), 0);
    EXPECT_EQ(qelvo_isEmptyObj(root), -1);
    EXPECT_EQ(qelvo_delObjPtr(root, b), 0);
    EXPECT_EQ(qelvo_isEmptyObj(root), 0);

    // The deletions above removed only the objects; the parameter on the root's own paramList is
    // still there and is freed here.
    for (ParamNode *p : qt::params(root)) qelvo_free(p, "test", __LINE__);
}

// ---- Refusals ------------------------------------------------------------------

TEST_F(ObjectLists, ExhaustedHeapGivesTheAllocationMessageWhateverTheTexts) {
    struct Texts {
        const char *what;
        std::optional<std::string> name, value;
    };
    // The last three would normally end differently: a null name in silence, an overlong text with
    // its own message. Expecting the allocation message for them shows that memory is requested
    // before the texts are examined.
    const Texts texts[] = {
        {"fitting texts", "Enable", "1"},
        {"null name", std::nullopt, "1"},
        {"overlong name", qt::text(300), "1"},
        {"overlong value", "Enable", qt::text(200)},
    };
    for (const Append *a : kAllAppends) {
        for (const Texts &t : texts) {
            SCOPED_TRACE(testing::Message() << a->function << ", " << t.what);
            Lists l;
            qt::clearSyslog();
            const size_t before = heap.liveBlocks();
            // Armed only after Lists is built, otherwise the holder's object would use up the
            // failure and obj would be null.
            heap.failAt(1);
            EXPECT_EQ(a->call(l, t.name ? t.name->c_str() : nullptr, t.value ? t.value->c_str() : nullptr), nullptr);
            expectReported({a->mallocFailed});
            EXPECT_TRUE(a->names(l).empty());
            EXPECT_EQ(heap.liveBlocks(), before);

            // Only that one allocation failed: the next append goes through.
            qt::clearSyslog();
            // Uses the same lists as the failed call, so it also shows that the failure left them
            // fit for appending.
            EXPECT_NE(a->call(l, "Next", "1"), nullptr);
            EXPECT_EQ(a->names(l), std::vector<std::string>{"Next"});
            expectReported({});
        }
    }
}

TEST_F(ObjectLists, RefusalsBelowLevel2ReportNothing) {
    struct Refusal {
        const char *what;
        bool exhausted;
        std::string name, value;
    };
    const Refusal refusals[] = {
        {"exhausted heap", true, "Enable", "1"},
        {"overlong name", false, qt::text(256), "1"},
        {"overlong value", false, "Enable", qt::text(128)},
    };
    struct Level {
        uint16_t level;
        bool reported;
    };
    // Level 2 shows that these refusals do report when admitted.
    const Level levels[] = {{0, false}, {1, false}, {2, true}};
    for (const Append *a : kAllAppends) {
        for (const Refusal &r : refusals) {
            if (a == &kAddObj && r.value.size() >= 128) continue;  // objects carry no value
            for (const Level &lv : levels) {
                SCOPED_TRACE(testing::Message() << a->function << ", " << r.what << ", level " << lv.level);
                // Replaces the fixture's level 5 with the one under test and adds the console, so
                // both outputs can be checked for silence.
                qt::LogSettings scope(lv.level, QELVO_LOG_SYSLOG | QELVO_LOG_CONSOLE);
                Lists l;
                qt::clearSyslog();
                const size_t before = heap.liveBlocks();
                if (r.exhausted) heap.failAt(1);
                void *record = nullptr;
                // The append runs inside the capture, and its result comes out through the
                // variable captured by reference.
                const std::string out =
                    qt::captureStdout([&] { record = a->call(l, r.name.c_str(), r.value.c_str()); });
                EXPECT_EQ(record, nullptr);
                EXPECT_EQ(heap.liveBlocks(), before);
                // At level 2 exactly one entry is expected, while levels 0 and 1 suppress the
                // message but not the refusal: the null result and unchanged block count are
                // required at all three.
                EXPECT_EQ(qt::syslogEntries().size(), lv.reported ? 1u : 0u);
                EXPECT_EQ(out.empty(), !lv.reported);
                // Disarms the heap, so that a failure the append did not consume cannot strike the
                // next case's Lists.
                heap.failNone();
            }
        }
    }
}

TEST_F(ObjectLists, NullRootsGiveNullWithoutMessageOrMemory) {
    // The lambdas below capture these strings by reference, so they must outlive the table.
    const std::string longName = qt::text(300);
    const std::string longValue = qt::text(200);
    struct Case {
        const char *what;
        std::function<void *()> call;
    };
    // The overlong texts would be reported on a real root. Silence here shows that the null root
    // is recognised before the text checks.
    const Case cases[] = {
        {"object, fitting name", [] { return static_cast<void *>(qelvo_addObjList(nullptr, "A.", 1, 2, 3, 4)); }},
        {"object, overlong name",
         [&] { return static_cast<void *>(qelvo_addObjList(nullptr, longName.c_str(), 1, 2, 3, 4)); }},
        {"parameter, fitting texts", [] { return static_cast<void *>(qelvo_addParamList(nullptr, "p", 1, "v", 0)); }},
        {"parameter, overlong value",
         [&] { return static_cast<void *>(qelvo_addParamList(nullptr, "p", 1, longValue.c_str(), 0)); }},
        {"parameter-only, fitting texts",
         [] { return static_cast<void *>(qelvo_paramListOnly(nullptr, "p", 1, "v", 0)); }},
        {"parameter-only, overlong name",
         [&] { return static_cast<void *>(qelvo_paramListOnly(nullptr, longName.c_str(), 1, "v", 0)); }},
    };
    // The highest level a 16-bit setting can hold, with both outputs on, so silence cannot be the
    // work of filtering.
    qt::LogSettings scope(0xFFFF, QELVO_LOG_SYSLOG | QELVO_LOG_CONSOLE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::clearSyslog();
        // Starts as a non-null marker, so the null seen afterwards must have come from the call.
        void *record = reinterpret_cast<void *>(1);
        EXPECT_EQ(qt::captureStdout([&] { record = c.call(); }), "");
        EXPECT_EQ(record, nullptr);
        EXPECT_TRUE(qt::syslogEntries().empty());
        // No Lists is built in this test, so the count is compared with zero instead of an earlier
        // reading.
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
    // A null root counts as empty, giving the same 0 as a root without objects.
    EXPECT_EQ(qelvo_isEmptyObj(nullptr), 0);
}

}  // namespace
