// Merging one object list into another by object name: names of both lists
// brought to end in '.', parameters set by name, missing objects copied.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

using qt::text;

class MergeTest : public ::testing::Test {
protected:
    void SetUp() override { qt::clearSyslog(); }
    // The calls take the destination first and the source second.
    qt::ObjRoot src, dst;
};

TEST_F(MergeTest, NamesOfBothListsGetTheirFinalDotButAreNeverCut) {
    struct Case {
        // A dot is added to names of 2 to 253 characters that lack one. 253 characters grow to
        // 254; 254 and more stay as they are, undotted or not, and so do names of 0 or 1
        // character.
        std::string name, normalised;
    } const cases[] = {
        {"", ""},
        {"A", "A"},
        {".", "."},
        {"AB", "AB."},
        {"AB.", "AB."},
        {"Device.WiFi", "Device.WiFi."},
        {text(253), text(253) + "."},
        {text(254), text(254)},
        {text(255), text(255)},
        {text(254) + ".", text(254) + "."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name.size() << " characters");
        qt::ObjRoot from, into;
        // Without parameters, a match shows as the identifiers taken over.
        qt::addObjects(from, {{.name = c.name, .oid = 2, .params = {}, .sid = 1, .objOper = 3, .flag = 4}});
        qt::addObjects(
            into, {{.name = c.name, .oid = 20, .params = {{"P", 1, "v", 0}}, .sid = 10, .objOper = 30, .flag = 40}});
        // Both lists start with the same spelling, so they must still match after normalising,
        // also at the lengths where no dot is added.
        EXPECT_EQ(qelvo_mergeObjList(into, from), 0);
        EXPECT_EQ(qt::objectNames(from), std::vector<std::string>{c.normalised});
        // One name left in the destination means that the objects matched; a miss would have
        // appended a copy as a second one. An ASSERT, because the first object is used next.
        ASSERT_EQ(qt::objectNames(into), std::vector<std::string>{c.normalised});
        const ObjNode *merged = qt::objects(into)[0];
        EXPECT_EQ(merged->sid, 1);
        EXPECT_EQ(merged->oid, 2);
        EXPECT_EQ(merged->flag, 4u);
        // Of the four numbers objOper is the exception: sid 10, oid 20 and flag 40 become 1, 2 and
        // 4, while this stays 30.
        EXPECT_EQ(merged->objOper, 30);
        EXPECT_EQ(qt::paramNames(qt::objects(into)[0]), std::vector<std::string>{"P"});
        EXPECT_TRUE(qt::wellFormed(into.get()));
    }
}

TEST_F(MergeTest, NameWithoutItsDotMeetsTheSameNameWithIt) {
    // The names agree only once the source has its dot, so normalising has to come before any
    // comparison.
    qt::addObjects(src, {{.name = "Device.X", .oid = 0, .params = {{"P1", 1, "new", 1}, {"P2", 2, "two", 2}}}});
    qt::addObjects(dst, {{.name = "Device.X.", .oid = 5, .params = {{"P1", 7, "old", 0x70}}}});
    EXPECT_EQ(qelvo_mergeObjList(dst, src), 0);
    EXPECT_EQ(qt::objectNames(src), std::vector<std::string>{"Device.X."});
    // The object keeps oid 5 although the source says 0, because identifiers are taken over only
    // from source objects without parameters.
    EXPECT_EQ(qt::listImage(dst), (std::vector<std::string>{
                                      "obj 'Device.X.' sid=0 oid=5 oper=0 flag=0x0",
                                      "  par 'P1'='new' id=7 flag=0x70",  // value taken, id and flag kept
                                      "  par 'P2'='two' id=2 flag=0x2",   // missing, appended
                                  }));
}

TEST_F(MergeTest, OneCharacterNamesMatchOnlyThemselves) {
    // A single character gets no dot, so "A" stays different from "A." and is copied, whereas "B"
    // meets its exact equal and passes its value on.
    qt::addObjects(src, {{.name = "A", .oid = 0, .params = {{"P", 1, "s", 0}}},
                         {.name = "B", .oid = 0, .params = {{"Q", 1, "s", 0}}}});
    qt::addObjects(dst, {{.name = "A.", .oid = 0, .params = {{"P", 1, "d", 0}}},
                         {.name = "B", .oid = 0, .params = {{"Q", 1, "d", 0}}}});
    EXPECT_EQ(qelvo_mergeObjList(dst, src), 0);
    EXPECT_EQ(qt::listImage(dst), (std::vector<std::string>{
                                      "obj 'A.' sid=0 oid=0 oper=0 flag=0x0",
                                      "  par 'P'='d' id=1 flag=0x0",
                                      "obj 'B' sid=0 oid=0 oper=0 flag=0x0",
                                      "  par 'Q'='s' id=1 flag=0x0",
                                      "obj 'A' sid=0 oid=0 oper=0 flag=0x0",  // no match: copied
                                      "  par 'P'='s' id=1 flag=0x0",
                                  }));
}

TEST_F(MergeTest, ObjectsAndParametersAreMergedByName) {
    // Four situations in one source: a missing object with parameters, one present in both lists,
    // one without parameters that has a match, and one without parameters that is missing.
    qt::addObjects(src,
                   {
                       {.name = "Dev.Missing.",
                        .oid = 3,
                        .params = {{"M1", 1, "m1", 1}, {"M2", 2, "m2", 2}, {"M3", 3, "", 3}},
                        .sid = 4,
                        .objOper = 5,
                        .flag = 6},
                       {.name = "Dev.Both.", .oid = 0, .params = {{"Shared", 9, "src", 9}, {"SrcOnly", 8, "so", 8}}},
                       {.name = "Dev.Bare.", .oid = 77, .params = {}, .sid = 66, .objOper = 55, .flag = 0xFFFFFFFFu},
                       {.name = "Dev.BareMissing.", .oid = 1, .params = {}, .sid = 2, .objOper = 3, .flag = 4},
                   });
    // In the destination "Shared" stands second, so the result also shows that setting a value
    // does not move the parameter.
    qt::addObjects(
        dst, {
                 {.name = "Dev.Both.", .oid = 0, .params = {{"DstOnly", 1, "do", 1}, {"Shared", 2, "dst", 2}}},
                 {.name = "Dev.Bare.", .oid = 7, .params = {{"Kept", 1, "k", 1}}, .sid = 6, .objOper = 5, .flag = 4},
             });
    const auto srcImage = qt::listImage(src);
    // The pointers are kept as well as the printed image, since a source rebuilt with equal
    // contents would look the same in the image.
    const auto srcObjects = qt::objects(src);
    EXPECT_EQ(qelvo_mergeObjList(dst, src), 0);
    // Existing objects keep their places and the copies follow in source order. "Dev.Bare." takes
    // sid, oid and flag with all 32 bits but keeps oper 5 and its parameter, while the copied
    // objects also take their oper from the source.
    EXPECT_EQ(qt::listImage(dst), (std::vector<std::string>{
                                      "obj 'Dev.Both.' sid=0 oid=0 oper=0 flag=0x0",
                                      "  par 'DstOnly'='do' id=1 flag=0x1",
                                      "  par 'Shared'='src' id=2 flag=0x2",
                                      "  par 'SrcOnly'='so' id=8 flag=0x8",
                                      "obj 'Dev.Bare.' sid=66 oid=77 oper=5 flag=0xffffffff",
                                      "  par 'Kept'='k' id=1 flag=0x1",
                                      "obj 'Dev.Missing.' sid=4 oid=3 oper=5 flag=0x6",
                                      "  par 'M1'='m1' id=1 flag=0x1",
                                      "  par 'M2'='m2' id=2 flag=0x2",
                                      "  par 'M3'='' id=3 flag=0x3",
                                      "obj 'Dev.BareMissing.' sid=2 oid=1 oper=3 flag=0x4",
                                  }));
    // The source keeps its records; copies share nothing with them.
    EXPECT_EQ(qt::objects(src), srcObjects);
    EXPECT_EQ(qt::listImage(src), srcImage);
    // Deletes the source's records but keeps its root, which the fixture still holds. If the
    // destination pointed into any of them, the checks that follow would meet freed memory.
    qelvo_delObj(src, QELVO_OBJ_KIND, QELVO_DEL_KEEP_ROOT);
    EXPECT_TRUE(qt::wellFormed(dst.get()));
    // Four objects and seven parameters: 3 in "Dev.Both.", 1 in "Dev.Bare.", 3 in "Dev.Missing."
    // and none in "Dev.BareMissing.".
    EXPECT_EQ(qt::listImage(dst).size(), 11u);
}

TEST_F(MergeTest, ALaterSourceObjectMergesIntoTheCopyOfAnEarlierOne) {
    // The destination starts empty. The first "Dup." is copied into it, and the second must then
    // find that copy: A takes the value "second" but keeps id 1 and flag 1, and C is appended. A
    // lookup prepared before the merge and not updated would give two objects.
    qt::addObjects(src, {{.name = "Dup.", .oid = 1, .params = {{"A", 1, "first", 1}, {"B", 2, "b", 2}}},
                         {.name = "Dup.", .oid = 2, .params = {{"A", 3, "second", 3}, {"C", 4, "c", 4}}}});
    EXPECT_EQ(qelvo_mergeObjList(dst, src), 0);
    EXPECT_EQ(qt::listImage(dst), (std::vector<std::string>{
                                      "obj 'Dup.' sid=0 oid=1 oper=0 flag=0x0",
                                      "  par 'A'='second' id=1 flag=0x1",
                                      "  par 'B'='b' id=2 flag=0x2",
                                      "  par 'C'='c' id=4 flag=0x4",
                                  }));
}

TEST_F(MergeTest, EmptySourceOnlyNormalisesTheDestination) {
    qt::addObjects(dst,
                   {{.name = "Dev.X", .oid = 0, .params = {{"P", 1, "v", 0}}}, {.name = "Y", .oid = 0, .params = {}}});
    auto expected = qt::listImage(dst);
    // Index 0 is the line of the first object, the one name that gains a dot; "Y" is a single
    // character and stays.
    expected[0] = "obj 'Dev.X.' sid=0 oid=0 oper=0 flag=0x0";
    // Created after the lists, so it counts what the merge itself allocates. The dot has to be
    // added in place, without any allocation.
    qt::Heap heap;
    EXPECT_EQ(qelvo_mergeObjList(dst, src), 0);
    EXPECT_EQ(qt::listImage(dst), expected);
    EXPECT_EQ(heap.allocations(), 0u);
}

// With the heap failing from a given allocation on, the merge still answers 0,
// keeps every record it managed to make well linked and leaks nothing.
TEST_F(MergeTest, ResultIsZeroWhenAppendsFail) {
    qt::LogSettings quiet(1, QELVO_LOG_SYSLOG);
    // The destination lacks five of these records: two parameters of the known object, then the
    // unknown object and its two parameters.
    const std::vector<qt::ObjDef> source = {
        {.name = "Dev.Known.", .oid = 0, .params = {{"New1", 1, "a", 0}, {"New2", 2, "b", 0}}},
        {.name = "Dev.Unknown.", .oid = 0, .params = {{"U1", 1, "u", 0}, {"U2", 2, "v", 0}}},
    };
    // Moves the start of the failures through the merge, from the first allocation to one past
    // those five records, so that each append gets its turn to fail.
    for (size_t from = 1; from <= 6; ++from) {
        SCOPED_TRACE(from);
        qt::ObjRoot into, merged;
        qt::addObjects(into, {{.name = "Dev.Known.", .oid = 0, .params = {{"Old", 1, "o", 0}}}});
        qt::addObjects(merged, source);
        // Taken before the merge, so that the records from the setup can be subtracted from the
        // total afterwards.
        const size_t before = qt::recordBlocks(into);
        // Counts from here on. The live blocks must equal the growth of the destination; a surplus
        // would be a record that was allocated but not linked.
        qt::Heap heap;
        heap.failFrom(from);
        EXPECT_EQ(qelvo_mergeObjList(into, merged), 0);
        EXPECT_TRUE(qt::wellFormed(into.get()));
        EXPECT_EQ(heap.liveBlocks(), qt::recordBlocks(into) - before);
        // The source keeps its two objects and four parameters, whatever failed in the
        // destination.
        EXPECT_EQ(qt::listImage(merged).size(), 6u);
    }
}

// A value that fills its whole field, without a terminator, as a caller that
// writes records itself can leave it: too long for any value field. With
// paramId 0 the text ends in the field that follows on any byte order.
void overfill(ParamNode *param) {
    // Leaves no room for a NUL in the field, so the text is one character longer than the longest
    // value that fits.
    memset(param->value, 'x', sizeof param->value);
    // Both bytes of the id become NUL and end the text there; the record loses its former id by
    // this.
    param->paramId = 0;
}

TEST_F(MergeTest, AValueTooLongForAnExistingParameterStillAppendsACopy) {
    qt::addObjects(dst, {{.name = "Dev.A.", .oid = 1, .params = {{"P", 1, "old", 1}}}});
    qt::addObjects(src, {{.name = "Dev.A.", .oid = 2, .params = {{"Q", 2, "q", 2}, {"P", 3, "", 3}}}});
    // The oversized value is in the last parameter, and that matters: the result of the last edit
    // decides whether the object is copied.
    overfill(qt::params(qt::objects(src)[0])[1]);
    EXPECT_EQ(qelvo_mergeObjList(dst, src), 0);
    // Q is set in the existing object before P fails. The copy is then made of the whole source
    // object, so Q appears a second time, and the name "Dev.A." too.
    EXPECT_EQ(qt::listImage(dst), (std::vector<std::string>{
                                      "obj 'Dev.A.' sid=0 oid=1 oper=0 flag=0x0",
                                      "  par 'P'='old' id=1 flag=0x1",
                                      "  par 'Q'='q' id=2 flag=0x2",
                                      // the copy, without the value that does not fit
                                      "obj 'Dev.A.' sid=0 oid=2 oper=0 flag=0x0",
                                      "  par 'Q'='q' id=2 flag=0x2",
                                  }));
    const std::string value(QELVO_VALUE_SIZE, 'x');
    // The same value is refused twice, first while editing the existing parameter and then while
    // appending to the copy, in that order.
    EXPECT_EQ(qt::syslogTextsWithoutLines(),
              (std::vector<std::string>{"{qelvo_editNode}Buffer OverFlow \n",
                                        "{qelvo_addParamList}Param Value Buffer OverFlow ParamName [P] ParamValue[" +
                                            value + "]: ParamValueLen[128]\n"}));
}

// The merge as its rule is written, through the exported calls: every source
// parameter set with qelvo_editNode, which searches the destination from its
// start each time, and the object copied when the last edit failed.
void mergeByTheRule(ObjNode *into, ObjNode *from) {
    // Both lists are normalised completely before the first match, the source first.
    for (ObjNode *root : {from, into})
        for (ObjNode *obj : qt::objects(root)) {
            const size_t length = strlen(obj->name);
            // Lengths 2 to 253 without a final dot go on. At 253 the dot lands at index 253 and
            // the NUL at 254.
            if (length < 2 || length > 253 || obj->name[length - 1] == '.') continue;
            obj->name[length] = '.';
            obj->name[length + 1] = '\0';
        }
    for (ObjNode *s : qt::objects(from)) {
        // Overwritten by each parameter, so just the last result counts: an earlier failure
        // followed by a success does not lead to a copy.
        int32_t last = 0;
        for (ParamNode *p : qt::params(s))
            last = qelvo_editNode(into, s->name, p->name, p->value, p->paramId, p->paramFlag);
        // Covers a missing destination object as well as a value that does not fit. An object
        // without parameters makes no edit, keeps 0 and goes on below.
        if (last != 0) {
            qelvo_copyObjList(into, 4, s);
            continue;
        }
        // With parameters the object is done at this point; what follows is for objects that have
        // none.
        if (!qt::params(s).empty()) continue;
        ObjNode *same = nullptr;
        for (ObjNode *d : qt::objects(into))
            if (strcmp(d->name, s->name) == 0) {
                same = d;
                // The first object of that name is taken, and later ones with the same name stay
                // as they are.
                break;
            }
        if (same == nullptr) {
            qelvo_copyObjList(into, 4, s);
        } else {
            // The objOper of the match is left alone on purpose, in line with the tests above.
            same->sid = s->sid;
            same->oid = s->oid;
            same->flag = s->flag;
        }
    }
}

// Flattens the list in a fixed order, so that one index means corresponding parameters in two
// lists built from the same definitions.
std::vector<ParamNode *> allParams(ObjNode *root) {
    std::vector<ParamNode *> all;
    for (ObjNode *o : qt::objects(root))
        for (ParamNode *p : qt::params(o)) all.push_back(p);
    return all;
}

// Generated lists whose names meet often (with and without their final '.',
// repeated, at the lengths where normalising changes), parameters repeated
// within an object, objects without parameters, and now and then a value
// that does not fit: the merge and the rule leave the same lists and reports.
TEST_F(MergeTest, MatchesTheRuleOnGeneratedLists) {
    // "Dev.A" and "Dev.A." become equal, and so can others that repeat. The lengths 252 and 253
    // still gain a dot, while 254 and 255 do not.
    const std::vector<std::string> names = {"Dev.A", "Dev.A.",  "Dev.B.",  "Dev.C",   "X",
                                            "",      text(252), text(253), text(254), text(255)};
    const std::vector<std::string> params = {"P", "Q", "R", "Enable"};
    // The seeds are fixed and named in the trace, so a failing round can be repeated alone.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        // Gives 0 to n - 1 and needs n above 0. The plain remainder is used because the standard
        // fixes the output of mt19937 but not that of its distributions.
        auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        auto list = [&](size_t maxObjects) {
            std::vector<qt::ObjDef> defs(pick(maxObjects + 1));
            for (qt::ObjDef &d : defs) {
                d = {.name = names[pick(names.size())],
                     .oid = static_cast<uint16_t>(pick(9)),
                     .params = {},
                     .sid = static_cast<uint16_t>(pick(9)),
                     .objOper = static_cast<int32_t>(pick(9)),
                     .flag = static_cast<uint32_t>(pick(9))};
                // The count is drawn once, 0 to 4 parameters. With four names to choose from,
                // repeats within an object are common. Elements in braces are evaluated left to
                // right, so the draws keep their order on any compiler.
                for (size_t k = pick(5); k > 0; --k)
                    d.params.push_back({params[pick(params.size())], static_cast<uint16_t>(1 + pick(9)),
                                        "v" + std::to_string(pick(100)), static_cast<uint32_t>(pick(9))});
            }
            return defs;
        };
        const std::vector<qt::ObjDef> into = list(6), from = list(5);
        // Each side gets its own pair of lists from the same definitions, because merging changes
        // source names as well as the destination.
        qt::ObjRoot ourDst, ourSrc, ruleDst, ruleSrc;
        qt::addObjects(ourDst, into);
        qt::addObjects(ruleDst, into);
        qt::addObjects(ourSrc, from);
        qt::addObjects(ruleSrc, from);
        const std::vector<ParamNode *> ours = allParams(ourSrc), rules = allParams(ruleSrc);
        // The empty check must come first: it keeps pick from being called with 0 further down.
        // About one round in three gets an oversized value.
        if (!ours.empty() && pick(3) == 0) {
            const size_t k = pick(ours.size());
            overfill(ours[k]);
            // The same position in both sources, or the two merges would start from different
            // input.
            overfill(rules[k]);
        }
        qt::clearSyslog();
        EXPECT_EQ(qelvo_mergeObjList(ourDst, ourSrc), 0);
        // Saved before the log is cleared for the second merge, so that the reports of the two can
        // be compared in text and order.
        const std::vector<std::string> ourReports = qt::syslogTextsWithoutLines();
        qt::clearSyslog();
        mergeByTheRule(ruleDst, ruleSrc);
        EXPECT_EQ(ourReports, qt::syslogTextsWithoutLines());
        EXPECT_EQ(qt::listImage(ourDst), qt::listImage(ruleDst));
        // Sources are compared too, since adding the final dots is part of the result.
        EXPECT_EQ(qt::listImage(ourSrc), qt::listImage(ruleSrc));
        EXPECT_TRUE(qt::wellFormed(ourDst.get()));
    }
}

// Each source object appends new parameters to the one destination object,
// and then a copy of itself for a value that does not fit there: the most
// that a merge appends, two records per source record, all filed in the
// index that the merge sized for them, to the same end as the rule.
TEST_F(MergeTest, TheMostAppendsAMergeMakesEndAsTheRuleDoes) {
    qt::ObjRoot ruleDst, ruleSrc;
    std::vector<qt::ObjDef> from;
    for (int i = 0; i < 16; ++i) {
        qt::ObjDef d{.name = "Dev.", .oid = static_cast<uint16_t>(i), .params = {}};
        for (int k = 0; k < 12; ++k) d.params.push_back({"N" + std::to_string(i) + "_" + std::to_string(k), 1, "v"});
        d.params.push_back({"P", 2, ""});
        from.push_back(d);
    }
    for (ObjNode *root : {dst.get(), ruleDst.get()})
        qt::addObjects(root, {{.name = "Dev.", .params = {{"P", 1, "o"}}}});
    for (ObjNode *root : {src.get(), ruleSrc.get()}) {
        qt::addObjects(root, from);
        for (ObjNode *obj : qt::objects(root)) overfill(qt::params(obj).back());
    }
    EXPECT_EQ(qelvo_mergeObjList(dst, src), 0);
    const std::vector<std::string> ours = qt::syslogTextsWithoutLines();
    qt::clearSyslog();
    mergeByTheRule(ruleDst, ruleSrc);
    EXPECT_EQ(ours, qt::syslogTextsWithoutLines());
    EXPECT_EQ(qt::listImage(dst), qt::listImage(ruleDst));
    EXPECT_EQ(qt::objects(dst).size(), 17u);
    EXPECT_TRUE(qt::wellFormed(dst));
}

// Every value would be copied onto itself and copies appended to the list
// being walked: a list merged into itself stays as it was, names included.
TEST_F(MergeTest, AListMergedIntoItselfStaysAsItWas) {
    // "Device.A" and "Empty" lack their final dot, so an ordinary merge would rename them. The
    // value of 127 characters is the longest that fits.
    qt::addObjects(dst, {{.name = "Device.A", .oid = 1, .params = {{"P", 1, "one"}, {"Q", 2, text(127)}}},
                         {.name = "Empty", .oid = 2, .params = {}},
                         {.name = "Device.B.", .oid = 3, .params = {{"P", 1, "two"}}}});
    const auto before = [this] {
        std::vector<std::string> out;
        for (ObjNode *obj : qt::objects(dst)) {
            out.push_back(obj->name);
            // Names and values are copied into strings, so the first result does not change along
            // with the list.
            for (ParamNode *param : qt::params(obj)) out.push_back(std::string(param->name) + "=" + param->value);
        }
        return out;
    };
    const std::vector<std::string> original = before();
    EXPECT_EQ(qelvo_mergeObjList(dst, dst), 0);
    EXPECT_EQ(before(), original);
    EXPECT_TRUE(qt::wellFormed(dst));
    EXPECT_TRUE(qt::syslogTexts().empty());
}

TEST_F(MergeTest, NullRootsAnswerZero) {
    qt::addObjects(dst, {{.name = "A", .oid = 0, .params = {}}});
    // A null on either side ends the merge with 0, the same answer as a completed one, and leaves
    // the other list as it is.
    EXPECT_EQ(qelvo_mergeObjList(nullptr, dst), 0);
    EXPECT_EQ(qelvo_mergeObjList(dst, nullptr), 0);
    EXPECT_EQ(qelvo_mergeObjList(nullptr, nullptr), 0);
    EXPECT_EQ(qt::objectNames(dst), std::vector<std::string>{"A"});
}

}  // namespace
