// Deep copies of objects, whole lists and parameter-only lists through the
// families' appends, and moving an object between object lists.
#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

using qt::text;

// ---- The three families, with a list worth copying and a field-by-field image --

// A record's image: its fields and their labels streamed in turn.
template <class... Parts>
std::string streamed(const Parts &...parts) {
    // The fold writes the parts from left to right and adds no separators, so the callers' labels
    // have to carry the spaces.
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

template <class Obj>
bool reservedIsZero(const Obj &obj) {
    // The reserved bytes are not part of an image, so copies are checked for them separately here.
    for (unsigned char byte : obj.reserved)
        if (byte != 0) return false;
    return true;
}

// What a typed test of one family knows: its root, records and selector.
template <class R, class O, class P, uint32_t K>
struct Family {
    using Root = R;
    using Obj = O;
    using Param = P;
    // The selector that tells the copy functions which record types the untyped list holds. It
    // must match the root and records named beside it.
    static constexpr uint32_t kKind = K;
};

struct ObjFamily : Family<qt::ObjRoot, ObjNode, ParamNode, QELVO_OBJ_KIND> {
    // Two objects share a name, one has no parameters, and texts and numbers reach their limits.
    // Three objects and four parameters make seven records, so a complete copy needs seven
    // allocations.
    static void fill(Obj *root) {
        qt::addObjects(
            root,
            {
                {.name = "Device.X.",
                 .oid = 0x8000,
                 .params = {{"P1", 0xFFFF, "value", 0xFFFFFFFFu}, {"P2", 0, "", 0}, {text(255, 'n'), 7, text(127), 1}},
                 .sid = 0xFFFF,
                 .objOper = -1,
                 .flag = 0xFFFFFFFFu},
                {.name = text(255, 'N'), .oid = 1, .params = {}, .sid = 2, .objOper = INT32_MIN, .flag = 0x80000000u},
                {.name = "Device.X.",
                 .oid = 3,
                 .params = {{"Q", 4, "q", 5}},
                 .sid = 6,
                 .objOper = INT32_MAX,
                 .flag = 7},
            });
    }
    // The fixed nines differ from the values that fill uses, so an object added this way is not
    // mistaken for a copied one.
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addObjList(root, name, 9, 9, 9, 9); }
    // Object lines begin with "obj " and parameter lines with two spaces. The allocation-failure
    // test relies on these prefixes to find which parameters belong to an object.
    static std::string image(const Obj &o) {
        return streamed("obj ", o.name, " sid=", o.sid, " oid=", o.oid, " oper=", o.objOper, " flag=", o.flag);
    }
    static std::string image(const Param &p) {
        return streamed("  par ", p.name, "=", p.value, " id=", p.paramId, " flag=", p.paramFlag);
    }
};

struct AttrFamily : Family<qt::AttrRoot, ObjAttrNode, ParamAttrNode, QELVO_ATTR_KIND> {
    // The limits of P2 are out of order, 5 above -5, and must be copied as they are. Fields left
    // out of a record cover the defaults. Two objects and two parameters make four records.
    static void fill(Obj *root) {
        // Valid values longer than a value field, and a value that differs from them.
        qt::addObjects(root, {
                                 {.name = text(255, 'N'),
                                  .webName = text(127, 'W'),
                                  .objFlag = 0xFFFFFFFFu,
                                  .params = {{"P1", text(63, 'p'), text(127, 'w'), text(500, 'V'), text(127, 'v'), -1,
                                              INT32_MIN, -3, INT32_MAX, 0xFFFFFFFFu},
                                             {.name = "P2",
                                              .validVal = text(1023, 'L'),
                                              .minVal = 5,
                                              .maxVal = -5,
                                              .maxLen = -1,
                                              .flag = 0x1234}}},
                                 {.name = "Attr.Empty."},
                             });
    }
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addObjAttrList(root, name, "w", 9); }
    static std::string image(const Obj &o) { return streamed("obj ", o.name, " web=", o.webName, " flag=", o.objFlag); }
    static std::string image(const Param &p) {
        return streamed("  par ", p.name, " profile=", p.profile, " web=", p.webName, " valid=", p.validVal,
                        " value=", p.value, " min=", p.minVal, " max=", p.maxVal, " minLen=", p.minLen,
                        " maxLen=", p.maxLen, " flag=", p.flag);
    }
};

struct AcsFamily : Family<qt::AcsRoot, AcsObjNode, AcsParamNode, QELVO_ACS_KIND> {
    // Covers a parameter without an access list and an object without parameters, next to texts of
    // the greatest length that the ACS appends accept. A longer one would be refused here, not
    // cut.
    static void fill(Obj *root) {
        qt::addObjects(root, {
                                 {.name = text(255, 'N'),
                                  .objOper = INT32_MIN,
                                  .objFlag = 0xFFFFFFFFu,
                                  .params = {{"P1", text(127, 'a'), 0x80003000u}, {.name = text(255, 'p')}}},
                                 {.name = "Acs.Empty.", .objOper = -1},
                             });
    }
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addAcsObjList(root, name, 9, 9); }
    static std::string image(const Obj &o) {
        return streamed("obj ", o.name, " oper=", o.objOper, " flag=", o.objFlag);
    }
    static std::string image(const Param &p) {
        return streamed("  par ", p.name, " access=", p.accessList, " flag=", p.flag);
    }
};

// One line per record, objects followed by their parameters.
template <class F>
std::vector<std::string> imageOf(typename F::Obj *root) {
    // For the ObjFamily list this gives seven lines: an object with three parameters, an object
    // alone, then an object with one. The order of the lines is also the order of allocation in a
    // complete copy.
    std::vector<std::string> out;
    for (auto *obj : qt::records<typename F::Obj>(root->link)) {
        out.push_back(F::image(*obj));
        for (auto *param : qt::records<typename F::Param>(obj->paramList)) out.push_back(F::image(*param));
    }
    return out;
}

// Deduces the object type from a plain pointer, which is why callers pass src.get() rather than
// the root holder itself.
template <class Obj>
std::vector<Obj *> objectsOf(Obj *root) {
    return qt::records<Obj>(root->link);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    // a is taken by value, so the caller's vector stays as it was and can be compared again.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <class F>
class CopyTest : public ::testing::Test {
protected:
    // Clears the log left by earlier tests, so that a later check for an empty log speaks only of
    // the test at hand.
    void SetUp() override { qt::clearSyslog(); }
};
using Families = ::testing::Types<ObjFamily, AttrFamily, AcsFamily>;
TYPED_TEST_SUITE(CopyTest, Families);

// ---- Copying objects and lists --------------------------------------------------

TYPED_TEST(CopyTest, CopyObjListAppendsAFieldForFieldCopy) {
    using F = TypeParam;
    typename F::Root src, dst;
    F::fill(src);
    for (auto *obj : objectsOf(src.get())) {
        obj->reserved[0] = 0x5A;  // the caller's bytes stay the caller's
        qelvo_copyObjList(dst, F::kKind, obj);
        // Copies are appended at the tail, so the newest one is the last object of the
        // destination.
        auto *copy = objectsOf(dst.get()).back();
        EXPECT_NE(copy, obj);
        EXPECT_EQ(F::image(*copy), F::image(*obj));
        // The source's first reserved byte was set to 0x5A above. A copy made by duplicating the
        // whole record would carry it along; one built through the append leaves zeros.
        EXPECT_TRUE(reservedIsZero(*copy));
    }
    // Copying the objects one by one must add up to the whole source, parameters included, in the
    // same order.
    EXPECT_EQ(imageOf<F>(dst), imageOf<F>(src));
    EXPECT_TRUE(qt::wellFormed(dst.get()));
    EXPECT_TRUE(qt::syslogTexts().empty());
}

TYPED_TEST(CopyTest, CopyCompleteObjListFollowsTheObjectsAlreadyThere) {
    using F = TypeParam;
    typename F::Root src, dst;
    F::fill(src);
    // The destination is not empty, so the test tells appending from replacing.
    ASSERT_NE(F::addObj(dst, "Existing."), nullptr);
    const auto before = imageOf<F>(dst);
    const auto srcImage = imageOf<F>(src);

    qelvo_copyCompleteObjList(dst, F::kKind, src);
    EXPECT_EQ(imageOf<F>(dst), joined(before, srcImage));
    EXPECT_EQ(imageOf<F>(src), srcImage);

    // The copy shares nothing with its source.
    qelvo_delObj(src, F::kKind, QELVO_DEL_KEEP_ROOT);
    EXPECT_EQ(imageOf<F>(dst), joined(before, srcImage));
    EXPECT_TRUE(qt::wellFormed(dst.get()));
}

TYPED_TEST(CopyTest, CopyCompleteObjListFromAnEmptyListChangesNothing) {
    using F = TypeParam;
    typename F::Root src, dst;
    F::fill(dst);
    const auto before = imageOf<F>(dst);
    // Counting starts after both roots and the filled destination exist, so zero allocations means
    // that the copy itself asked for none.
    qt::Heap heap;
    qelvo_copyCompleteObjList(dst, F::kKind, src);
    EXPECT_EQ(imageOf<F>(dst), before);
    EXPECT_EQ(heap.allocations(), 0u);
}

// Source object and destination list are the same here, so the append changes the very list that
// the source object is linked into.
TYPED_TEST(CopyTest, CopyingAnObjectOfTheDestinationAppendsASecondOne) {
    using F = TypeParam;
    typename F::Root root;
    F::fill(root);
    const auto objs = objectsOf(root.get());
    const auto before = imageOf<F>(root);
    qelvo_copyObjList(root, F::kKind, objs.front());
    const auto after = objectsOf(root.get());
    // Must come before the comparisons: std::equal with three iterators reads as many elements
    // from the second range as the first one has.
    ASSERT_EQ(after.size(), objs.size() + 1);
    // Compares pointers, so the old objects must be the same records in the same places, not equal
    // replacements.
    EXPECT_TRUE(std::equal(objs.begin(), objs.end(), after.begin()));
    const auto image = imageOf<F>(root);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image.begin()));
    EXPECT_EQ(F::image(*after.back()), F::image(*objs.front()));
    // The image of an object holds no parameters, so their number is compared on its own.
    EXPECT_EQ(qt::records<typename F::Param>(after.back()->paramList).size(),
              qt::records<typename F::Param>(objs.front()->paramList).size());
}

TYPED_TEST(CopyTest, CopyingAListIntoItselfCopiesWhatWasThereOnce) {
    using F = TypeParam;
    typename F::Root root, empty;
    F::fill(root);
    const auto before = imageOf<F>(root);
    // The list grows while it is being read. A walk that simply ran to the tail would keep meeting
    // its own copies, so the end has to be fixed by what was there at the start: seven ObjFamily
    // lines become fourteen, no more.
    qelvo_copyCompleteObjList(root, F::kKind, root);
    EXPECT_EQ(imageOf<F>(root), joined(before, before));
    EXPECT_TRUE(qt::wellFormed(root.get()));

    qelvo_copyCompleteObjList(empty, F::kKind, empty);
    EXPECT_TRUE(objectsOf(empty.get()).empty());
}

// The n-th allocation of a complete copy is the n-th record of the source's
// image, so a failure there leaves out that record (an object with all of its
// parameters) and nothing else, and leaks nothing.
TYPED_TEST(CopyTest, CopyGoesOnPastARecordThatCannotBeAllocated) {
    using F = TypeParam;
    typename F::Root src;
    F::fill(src);
    const auto srcImage = imageOf<F>(src);
    // Each record of the source takes one turn at failing: seven rounds for ObjFamily, four for
    // each of the other two.
    for (size_t n = 1; n <= srcImage.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << ": " << srcImage[n - 1].substr(0, 40));
        std::vector<std::string> expected = srcImage;
        auto from = expected.begin() + static_cast<std::ptrdiff_t>(n - 1), to = from + 1;
        // For a failed object the range grows over the parameter lines that follow, since they
        // have nowhere to go. In ObjFamily n = 1 removes four lines and leaves three, while n = 2
        // removes only P1 and leaves six.
        if (from->rfind("obj ", 0) == 0)
            while (to != expected.end() && to->rfind("  ", 0) == 0) ++to;
        expected.erase(from, to);

        // Declared before the destination root, so the root counts as a live block. That is the 1
        // added to the number of copied records below.
        qt::Heap heap;
        typename F::Root dst;
        heap.failAt(n);  // counted from here, after the destination root
        qelvo_copyCompleteObjList(dst, F::kKind, src);
        EXPECT_EQ(imageOf<F>(dst), expected);
        EXPECT_TRUE(qt::wellFormed(dst.get()));
        EXPECT_EQ(heap.liveBlocks(), 1 + expected.size());
    }
}

// The selector is a set of bits, so it may name two families or none. With two, one family has to
// win; with none, both copy functions must leave the destination alone.
TEST(Copy, SelectorChoosesTheFamilyOrNothing) {
    qt::AttrRoot attrSrc, attrDst;
    AttrFamily::fill(attrSrc);
    qelvo_copyCompleteObjList(attrDst, 0x018, attrSrc);  // attribute before ACS
    EXPECT_EQ(imageOf<AttrFamily>(attrDst), imageOf<AttrFamily>(attrSrc));

    qt::ObjRoot src, dst;
    ObjFamily::fill(src);
    // None of these values selects a family. Zero allocations show that the selector is judged
    // before any record is made.
    for (uint32_t listType : {0x000u, 0x020u, 0x080u}) {
        qt::Heap heap;
        qelvo_copyCompleteObjList(dst, listType, src);
        qelvo_copyObjList(dst, listType, qt::objects(src).front());
        EXPECT_TRUE(qt::objects(dst).empty()) << listType;
        EXPECT_EQ(heap.allocations(), 0u);
    }
}

// Each pointer is null in turn while the other is valid, so each check is exercised on its own.
TEST(Copy, NullPointersCopyNothing) {
    qt::ObjRoot src, dst;
    ObjFamily::fill(src);
    ObjNode *obj = qt::objects(src).front();
    qelvo_copyObjList(nullptr, QELVO_OBJ_KIND, obj);
    qelvo_copyObjList(dst, QELVO_OBJ_KIND, nullptr);
    qelvo_copyCompleteObjList(nullptr, QELVO_OBJ_KIND, src);
    qelvo_copyCompleteObjList(dst, QELVO_OBJ_KIND, nullptr);
    qt::ParamRoot params;
    qelvo_copyParamList(nullptr, params);
    qelvo_copyParamList(params, nullptr);
    EXPECT_TRUE(qt::objects(dst).empty());
    EXPECT_TRUE(qt::records<ParamNode>(params.get()->link).empty());
}

// ---- Parameter-only lists -----------------------------------------------------

std::vector<std::string> paramImage(ParamNode *root) {
    // A parameter-only list hangs on the root's link, not on its paramList. Its records are
    // ParamNode as in an object, so the image of ObjFamily serves for them too.
    std::vector<std::string> out;
    for (ParamNode *p : qt::records<ParamNode>(root->link)) out.push_back(ObjFamily::image(*p));
    return out;
}

// A failed assertion here returns from this helper only, not from the calling test. Such
// assertions also require the function to return void.
void fillParams(ParamNode *root) {
    ASSERT_NE(qelvo_paramListOnly(root, "P1", 0xFFFF, "one", 0xFFFFFFFFu), nullptr);
    ASSERT_NE(qelvo_paramListOnly(root, text(255, 'n').c_str(), 0, nullptr, 0), nullptr);
    ASSERT_NE(qelvo_paramListOnly(root, "P3", 3, text(127).c_str(), 0x80000000u), nullptr);
}

// The destination holds a parameter of its own, so the copies must come after it and leave it as
// it was.
TEST(CopyParamList, CopiesFollowTheDestinationsParameters) {
    qt::ParamRoot src, dst;
    fillParams(src);
    ASSERT_NE(qelvo_paramListOnly(dst, "Existing", 1, "e", 2), nullptr);
    const auto before = paramImage(dst), srcImage = paramImage(src);
    qelvo_copyParamList(dst, src);
    EXPECT_EQ(paramImage(dst), joined(before, srcImage));
    EXPECT_EQ(paramImage(src), srcImage);
    EXPECT_TRUE(qt::wellFormed(dst.get()));

    qt::ParamRoot empty;
    // Created after the first copy, so it counts only what copying the empty list allocates.
    qt::Heap heap;
    qelvo_copyParamList(dst, empty);
    EXPECT_EQ(paramImage(dst), joined(before, srcImage));
    EXPECT_EQ(heap.allocations(), 0u);
}

// The same growing-list case as for objects: three parameters become six, and the copies are not
// copied again.
TEST(CopyParamList, IntoItselfCopiesWhatWasThereOnce) {
    qt::ParamRoot root, empty;
    fillParams(root);
    const auto before = paramImage(root);
    qelvo_copyParamList(root, root);
    EXPECT_EQ(paramImage(root), joined(before, before));
    EXPECT_TRUE(qt::wellFormed(root.get()));
    qelvo_copyParamList(empty, empty);
    EXPECT_TRUE(paramImage(empty).empty());
}

TEST(CopyParamList, AllocationFailureIsReportedAsTheAppendStepAndSkipsOneParameter) {
    // There is no fixture here, so the test sets the level itself. The message is critical and
    // would be dropped below level 2.
    qt::LogSettings log(5, QELVO_LOG_SYSLOG);
    qt::ParamRoot src;
    fillParams(src);
    const auto srcImage = paramImage(src);
    for (size_t n = 1; n <= srcImage.size(); ++n) {
        SCOPED_TRACE(n);
        qt::clearSyslog();
        qt::Heap heap;
        qt::ParamRoot dst;
        // Armed after the root of dst was allocated, so n counts parameters only.
        heap.failAt(n);
        qelvo_copyParamList(dst, src);
        auto expected = srcImage;
        // A parameter has nothing beneath it, so exactly one line goes, unlike a failed object,
        // which takes its parameters along.
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(n - 1));
        EXPECT_EQ(paramImage(dst), expected);
        EXPECT_EQ(qt::syslogTextsWithoutLines(), std::vector<std::string>{"{qelvo_addParam}malloc failed\n"});
        // One entry shows that the copy went on and that the remaining parameters were allocated
        // without trouble.
        ASSERT_EQ(qt::syslogEntries().size(), 1u);
        EXPECT_EQ(qt::syslogEntries()[0].priority, 2);
        EXPECT_EQ(heap.liveBlocks(), 1 + expected.size());
    }
}

// ---- Moving ---------------------------------------------------------------------

class MoveTest : public ::testing::Test {
protected:
    // Two objects named "B." with different contents tell the first match from a later one. As an
    // image, src has seven lines: A. and a1 at 0 and 1, the first B. with b1 and b2 at 2 to 4, the
    // second B. and b3 at 5 and 6. The tests below count on these positions.
    void SetUp() override {
        qt::addObjects(src, {{.name = "A.", .oid = 1, .params = {{"a1", 1, "x", 0}}},
                             {.name = "B.",
                              .oid = 2,
                              .params = {{"b1", 1, "y", 0}, {"b2", 2, "z", 3}},
                              .sid = 5,
                              .objOper = -1,
                              .flag = 0xFFFFFFFFu},
                             {.name = "B.", .oid = 3, .params = {{"b3", 3, "w", 0}}}});
        qt::addObjects(dst, {{.name = "X.", .oid = 9, .params = {{"x1", 1, "x", 0}}}});
    }
    // Members, so each test starts with its own fresh pair of lists.
    qt::ObjRoot src, dst;
};

TEST_F(MoveTest, MovesTheFirstObjectOfThatNameToTheDestinationsTail) {
    const auto objs = qt::objects(src);
    const auto srcImage = qt::listImage(src), dstImage = qt::listImage(dst);
    qt::Heap heap;
    EXPECT_EQ(qelvo_moveObjList(dst, src, "B.", QELVO_OBJ_KIND), 0);
    EXPECT_EQ(qt::objects(src), (std::vector<ObjNode *>{objs[0], objs[2]}));  // the second B. stays
    // The moved object and its parameters, field for field, after X.
    EXPECT_EQ(qt::listImage(dst), joined(dstImage, {srcImage.begin() + 2, srcImage.begin() + 5}));
    EXPECT_TRUE(qt::wellFormed(src.get()));
    EXPECT_TRUE(qt::wellFormed(dst.get()));
    EXPECT_EQ(heap.liveBlocks(), 3u);  // the copy; the released source records were allocated before
}

// Source and destination may be the same list. The copy goes to the tail and the original is taken
// out, so the first two lines, A. and a1, end up last.
TEST_F(MoveTest, WithinOneListTheObjectGoesToTheEnd) {
    const auto objs = qt::objects(src);
    const auto image = qt::listImage(src);
    EXPECT_EQ(qelvo_moveObjList(src, src, "A.", QELVO_OBJ_KIND), 0);
    EXPECT_EQ(qt::listImage(src), joined({image.begin() + 2, image.end()}, {image.begin(), image.begin() + 2}));
    // B. is now first and is still the same record: only the moved object is made anew.
    EXPECT_EQ(qt::objects(src)[0], objs[1]);
    EXPECT_TRUE(qt::wellFormed(src.get()));
}

TEST_F(MoveTest, EveryObjectSelectorMoves) {
    // A single bit of the object kind is enough. 0x00C also carries 0x008, yet it moves because of
    // 0x004; the next test refuses 0x018, which has no such bit.
    for (uint32_t listType : {0x001u, 0x002u, 0x004u, 0x040u, 0x100u, 0x00Cu}) {
        SCOPED_TRACE(listType);
        ASSERT_EQ(qelvo_moveObjList(dst, src, "A.", listType), 0);
        // Moves the object back, so that the next selector finds A. in the source again. Hence the
        // assertions: a failed step would spoil the following rounds.
        ASSERT_EQ(qelvo_moveObjList(src, dst, "A.", listType), 0);
    }
}

// Names must match exactly, and a selector of another family is refused even though B. is there.
// Each of these cases gives -1 and leaves both lists alone.
TEST_F(MoveTest, NothingChangesWhenNoObjectMatchesOrTheSelectorIsNotOfTheObjectKind) {
    struct Case {
        const char *name;
        uint32_t listType;
    } const cases[] = {
        {"B", QELVO_OBJ_KIND},  // no normalisation of the trailing '.'
        {"A.x", QELVO_OBJ_KIND}, {"", QELVO_OBJ_KIND},    {"X.", QELVO_OBJ_KIND},  // in the destination, not the source
        {"B.", 0x000},           {"B.", QELVO_ATTR_KIND}, {"B.", QELVO_ACS_KIND}, {"B.", 0x018}, {"B.", 0x020},
    };
    const auto srcImage = qt::listImage(src), dstImage = qt::listImage(dst);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " 0x" << std::hex << c.listType);
        qt::Heap heap;
        EXPECT_EQ(qelvo_moveObjList(dst, src, c.name, c.listType), -1);
        EXPECT_EQ(qt::listImage(src), srcImage);
        EXPECT_EQ(qt::listImage(dst), dstImage);
        // The search and the selector check come before the copy, so a refused move allocates
        // nothing at all.
        EXPECT_EQ(heap.allocations(), 0u);
    }
    // The other direction of the first row: a stored "B" is not found by "B." either, so a dot is
    // neither added nor dropped.
    qt::ObjRoot nameless;
    ASSERT_NE(qelvo_addObjList(nameless, "B", 0, 0, 0, 0), nullptr);
    EXPECT_EQ(qelvo_moveObjList(dst, nameless, "B.", QELVO_OBJ_KIND), -1);
}

// A move is all or nothing, unlike a copy, which skips a failed record and goes on. The first B.
// needs three allocations, the object, b1 and b2, and each fails in turn.
TEST_F(MoveTest, AnIncompleteCopyIsTakenBackAndTheSourceKeepsItsObject) {
    const auto objs = qt::objects(src);
    const auto srcImage = qt::listImage(src), dstImage = qt::listImage(dst);
    struct Case {
        size_t failAt;
        bool onwards;
    } const cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "allocation " << c.failAt << (c.onwards ? " onwards" : ""));
        qt::Heap heap;
        // failAt lets the later allocations succeed, so with 2 the copy of b2 could still be made
        // and the whole must be undone all the same. failFrom shows that taking the copy back
        // needs no memory.
        if (c.onwards) heap.failFrom(c.failAt);
        else heap.failAt(c.failAt);
        EXPECT_EQ(qelvo_moveObjList(dst, src, "B.", QELVO_OBJ_KIND), -1);
        // Compares pointers: the source must keep its original records in place, not get them back
        // as copies.
        EXPECT_EQ(qt::objects(src), objs);
        EXPECT_EQ(qt::listImage(src), srcImage);
        EXPECT_EQ(qt::listImage(dst), dstImage);
        EXPECT_TRUE(qt::wellFormed(dst.get()));
        // When the third allocation fails, the object and b1 have already been made for the
        // destination; both must be released.
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

// A null destination, source or name gives -1, the same result as a name that is not found, and
// the source list stays whole.
TEST_F(MoveTest, NullPointersMoveNothing) {
    const auto srcImage = qt::listImage(src);
    EXPECT_EQ(qelvo_moveObjList(nullptr, src, "A.", QELVO_OBJ_KIND), -1);
    EXPECT_EQ(qelvo_moveObjList(dst, nullptr, "A.", QELVO_OBJ_KIND), -1);
    EXPECT_EQ(qelvo_moveObjList(dst, src, nullptr, QELVO_OBJ_KIND), -1);
    EXPECT_EQ(qt::listImage(src), srcImage);
}

}  // namespace
