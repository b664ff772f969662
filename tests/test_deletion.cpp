// Deletion: one object by name or by address, whole lists with or without
// their root, parameter-only lists; every record goes back to the heap.
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "qelvo_sys.h"
#include "qelvo_test.h"

namespace {

// ---- The three families, as the deletion tests build them ---------------------

struct ObjFamily {
    using Root = qt::ObjRoot;
    using Obj = ObjNode;
    using Param = ParamNode;
    // The selector that tells the shared deletion functions which family of records a root heads.
    // It must match the root type above, since those functions take roots of all three families.
    static constexpr uint32_t kKind = QELVO_OBJ_KIND;
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addObjList(root, name, 1, 2, 3, 4); }
    static Param *addParam(Obj *obj, const char *name) { return qelvo_addParamList(obj, name, 1, "v", 0); }
};

// Offers the same members as ObjFamily, so the typed tests can build and delete a list without
// knowing its record types. A further family needs the same aliases, selector and two add
// functions.
struct AttrFamily {
    using Root = qt::AttrRoot;
    using Obj = ObjAttrNode;
    using Param = ParamAttrNode;
    static constexpr uint32_t kKind = QELVO_ATTR_KIND;
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addObjAttrList(root, name, "w", 0); }
    static Param *addParam(Obj *obj, const char *name) {
        return qelvo_addParamAttrList(obj, name, "p", "w", "vv", "v", 0, 0, 0, 0, 0);
    }
};

struct AcsFamily {
    using Root = qt::AcsRoot;
    using Obj = AcsObjNode;
    using Param = AcsParamNode;
    static constexpr uint32_t kKind = QELVO_ACS_KIND;
    static Obj *addObj(Obj *root, const char *name) { return qelvo_addAcsObjList(root, name, 0, 0); }
    static Param *addParam(Obj *obj, const char *name) { return qelvo_addAcsParamList(obj, name, "a", 0); }
};

// Objects of the given names, each with `params` parameters.
template <class F>
std::vector<typename F::Obj *> build(typename F::Obj *root, const std::vector<std::string> &names, size_t params = 2) {
    // Collects the record addresses as they are created; the tests compare lists by these, so two
    // objects with the same name stay distinct.
    std::vector<typename F::Obj *> out;
    for (const std::string &name : names) {
        typename F::Obj *obj = F::addObj(root, name.c_str());
        EXPECT_NE(obj, nullptr);
        // Parameters are named "0", "1" and so on. The checks are EXPECT and not ASSERT because a
        // fatal assertion can only be used in a function returning void.
        for (size_t i = 0; i < params; ++i) EXPECT_NE(F::addParam(obj, std::to_string(i).c_str()), nullptr);
        out.push_back(obj);
    }
    return out;
}

// Reads the list back through its links as record addresses, which can be compared directly with
// what build() returned.
template <class Obj>
std::vector<Obj *> objectsOf(Obj *root) {
    return qt::records<Obj>(root->link);
}

template <class F>
class DeletionTest : public ::testing::Test {};
using Families = ::testing::Types<ObjFamily, AttrFamily, AcsFamily>;
TYPED_TEST_SUITE(DeletionTest, Families);

// ---- qelvo_delCurObj ------------------------------------------------------------

TYPED_TEST(DeletionTest, DelCurObjRemovesTheFirstObjectOfExactlyThatName) {
    using F = TypeParam;
    // In the first case A, B, A loses only position 0: the later A stays, so positions 1 and 2
    // remain.
    struct Case {
        std::vector<std::string> names;
        const char *name;
        std::vector<size_t> remaining;  // positions in names that stay, in order
    } const cases[] = {
        {{"A", "B", "A"}, "A", {1, 2}},
        {{"X", "Y", "Z"}, "Z", {0, 1}},  // by its own name, wherever it stands
        {{"X", "Y", "Z"}, "Y", {0, 2}},
        {{"AB"}, "A", {0}},  // a prefix is not the name
        {{"A"}, "AB", {0}},
        {{"A."}, "A", {0}},
        {{"A", "B"}, "C", {0, 1}},
        {{"A", "B"}, "Root", {0, 1}},  // the root's own name: the root is never removed
        {{}, "A", {}},
        {{"", "A"}, "", {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "delete " << c.name << " from " << c.names.size() << " objects");
        // Declared before the root so that counting covers the root's whole life.
        qt::Heap heap;
        typename F::Root root;
        // The root gets a name that one case asks to delete. Without it that case could not show
        // that the search skips the root.
        strcpy(root->name, "Root");
        const auto objs = build<F>(root, c.names);
        // The result is 0 whether or not an object matched, so only the list itself shows what
        // happened.
        EXPECT_EQ(qelvo_delCurObj(root, c.name, F::kKind), 0);
        std::vector<typename F::Obj *> expected;
        // Only the addresses of surviving objects are taken; the one deleted may no longer be
        // dereferenced.
        for (size_t i : c.remaining) expected.push_back(objs[i]);
        EXPECT_EQ(objectsOf(root.get()), expected);
        for (auto *obj : expected) EXPECT_EQ(qt::records<typename F::Param>(obj->paramList).size(), 2u);
        EXPECT_TRUE(qt::wellFormed(root.get()));
        // Each object has two parameters and so accounts for three blocks. Deleting one A from A,
        // B, A leaves 1 + 3 * 2 = 7.
        EXPECT_EQ(heap.liveBlocks(), 1 + 3 * expected.size());  // root, objects, parameters
    }
}

TYPED_TEST(DeletionTest, DelCurObjWithASelectorOfNoKindChangesNothing) {
    using F = TypeParam;
    // None of these values selects a family, so the call must leave even the object named A in
    // place while still returning 0.
    for (uint32_t listType : {0x000u, 0x020u, 0x200u}) {
        typename F::Root root;
        const auto objs = build<F>(root, {"A", "B"});
        EXPECT_EQ(qelvo_delCurObj(root, "A", listType), 0);
        EXPECT_EQ(objectsOf(root.get()), objs) << listType;
    }
}

// ---- qelvo_delObj -----------------------------------------------------------------

TYPED_TEST(DeletionTest, DelObjEmptiesTheListAndKeepsTheRootUnlessMode3) {
    using F = TypeParam;
    // The last value has every bit set and still keeps the root, so the mode counts as a whole
    // value and not bit by bit.
    for (uint32_t mode : {0u, 1u, 2u, 4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mode);
        qt::Heap heap;
        typename F::Root root;
        build<F>(root, {"A", "B", "A"});
        qelvo_delObj(root, F::kKind, mode);
        EXPECT_TRUE(objectsOf(root.get()).empty());
        // The kept root must be linked to itself again; links left pointing at released records
        // would break the append below.
        EXPECT_EQ(root->link.next, &root->link);
        EXPECT_EQ(root->link.prev, &root->link);
        EXPECT_EQ(heap.liveBlocks(), 1u);
        // The emptied root takes appends as a fresh one does.
        const auto again = build<F>(root, {"C"});
        EXPECT_EQ(objectsOf(root.get()), again);
        EXPECT_TRUE(qt::wellFormed(root.get()));
    }
    qt::Heap heap;
    typename F::Root root;
    build<F>(root, {"A", "B"});
    // release() hands the root to the call, which frees it along with the records. If the guard
    // kept it, the root would be freed twice.
    qelvo_delObj(root.release(), F::kKind, QELVO_DEL_WITH_ROOT);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Records are released each after the records it heads, first to last.
std::vector<void *> *released = nullptr;
// Stands in for the library's free hook: it notes the address, then really frees the block. The
// vector's own storage does not go through that hook, so recording cannot call itself.
void recordingFree(void *block) {
    released->push_back(block);
    ::free(block);
}

TYPED_TEST(DeletionTest, DelObjReleasesParametersThenTheirObjectInListOrder) {
    using F = TypeParam;
    typename F::Root root;
    const auto objs = build<F>(root, {"A", "B"});
    // Built before the deletion, because the links cannot be followed afterwards. For objects A
    // and B the order is A's two parameters, A, B's two parameters, B, and last the root.
    std::vector<void *> expected;
    for (auto *obj : objs) {
        for (auto *param : qt::records<typename F::Param>(obj->paramList)) expected.push_back(param);
        expected.push_back(obj);
    }
    expected.push_back(root.get());

    std::vector<void *> order;
    released = &order;
    // The whole hook table is saved and put back straight after the call. A later free through the
    // recording hook would write to a vector that no longer exists.
    const qelvo::sys::Heap saved = qelvo::sys::heap;
    qelvo::sys::heap.free = recordingFree;
    qelvo_delObj(root.release(), F::kKind, QELVO_DEL_WITH_ROOT);
    qelvo::sys::heap = saved;
    released = nullptr;
    EXPECT_EQ(order, expected);
}

TEST(DelObj, SelectorOfNoKindTouchesNoRecordAndMode3StillReleasesTheRoot) {
    qt::Heap heap;
    qt::ObjRoot root;
    const auto objs = build<ObjFamily>(root, {"A", "B"});
    const auto image = qt::listImage(root);

    qelvo_delObj(root, 0, QELVO_DEL_KEEP_ROOT);
    EXPECT_EQ(qt::listImage(root), image);
    // One root plus two objects with two parameters each: 1 + 2 * 3 = 7.
    EXPECT_EQ(heap.liveBlocks(), 7u);

    // With this selector the records are not walked, but the mode still applies to the root, so
    // one block goes and six stay without a list head.
    qelvo_delObj(root.release(), 0x020, QELVO_DEL_WITH_ROOT);
    EXPECT_EQ(heap.liveBlocks(), 6u);  // the root alone went
    for (ObjNode *obj : objs) {        // the records are the test's to give back now
        // Parameters go first, because the head of their list lies inside the object released
        // next.
        for (ParamNode *param : qt::params(obj)) qelvo_free(param, "test", __LINE__);
        qelvo_free(obj, "test", __LINE__);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(DelObj, NullRootIsIgnored) {
    // Nothing is returned, so the check is that each pairing of selector and mode simply comes
    // back.
    for (uint32_t listType : {0x000u, QELVO_OBJ_KIND, QELVO_ATTR_KIND, QELVO_ACS_KIND})
        for (uint32_t mode : {QELVO_DEL_KEEP_ROOT, QELVO_DEL_WITH_ROOT}) qelvo_delObj(nullptr, listType, mode);
}

TEST(DelObj, AttributeBitWinsOverAcsBit) {
    qt::Heap heap;
    qt::AttrRoot root;
    build<AttrFamily>(root, {"A", "B"}, 3);
    // The selector carries both family bits over a list of attribute records. Reading them as
    // attributes must release all 1 + 2 * 4 = 9 blocks.
    qelvo_delObj(root.release(), 0x018, QELVO_DEL_WITH_ROOT);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// ---- qelvo_delParam ----------------------------------------------------------------

TEST(DelParam, ReleasesTheRecordsAndTheRootWhateverTheSelector) {
    // Unlike qelvo_delObj, this call ignores the selector: even 0 releases the parameters, and the
    // root goes every time.
    for (uint32_t listType : {QELVO_OBJ_KIND, 0x001u, QELVO_ATTR_KIND, QELVO_ACS_KIND, 0x000u}) {
        for (size_t count : {0u, 1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "listType " << listType << ", " << count << " parameters");
            qt::Heap heap;
            qt::ParamRoot root;
            for (size_t i = 0; i < count; ++i) ASSERT_NE(qelvo_paramListOnly(root, "P", 1, "v", 0), nullptr);
            qelvo_delParam(root.release(), listType);
            EXPECT_EQ(heap.liveBlocks(), 0u);
        }
    }
    qelvo_delParam(nullptr, QELVO_OBJ_KIND);
    qelvo_delParam(nullptr, 0);
}

// ---- qelvo_delObjPtr ---------------------------------------------------------------

TEST(DelObjPtr, RemovesOnlyAnObjectOfThatRoot) {
    // Targets are named here and turned into addresses inside the loop, since the records do not
    // exist until each case has built its lists.
    enum class Target { kFirst, kMiddle, kLast, kOtherRoot, kRootItself, kNull };
    struct Case {
        const char *what;
        Target target;
        // 0 when the object was found and removed, -1 when it is not an object of that list.
        int32_t result;
        std::vector<size_t> remaining;
    } const cases[] = {
        {"first", Target::kFirst, 0, {1, 2}},
        {"middle", Target::kMiddle, 0, {0, 2}},
        {"last", Target::kLast, 0, {0, 1}},
        {"object of another root", Target::kOtherRoot, -1, {0, 1, 2}},
        {"the root itself", Target::kRootItself, -1, {0, 1, 2}},
        {"null", Target::kNull, -1, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qt::Heap heap;
        qt::ObjRoot root, other;
        // The other list holds an object of the same name at the same place.
        const auto objs = build<ObjFamily>(root, {"A", "B", "C"});
        const auto others = build<ObjFamily>(other, {"A", "B", "C"});
        ObjNode *target = nullptr;
        switch (c.target) {
            case Target::kFirst: target = objs[0]; break;
            case Target::kMiddle: target = objs[1]; break;
            case Target::kLast: target = objs[2]; break;
            // This object has the same name and position as the last one of the tested list, so a
            // match on anything but its address would remove the wrong record.
            case Target::kOtherRoot: target = others[2]; break;
            case Target::kRootItself: target = root; break;
            case Target::kNull: break;
        }
        EXPECT_EQ(qelvo_delObjPtr(root, target), c.result);
        std::vector<ObjNode *> expected;
        for (size_t i : c.remaining) expected.push_back(objs[i]);
        EXPECT_EQ(qt::objects(root), expected);
        // Each case leaves at least two objects, so back() is valid. Removing the last one must
        // move the root's prev link to its predecessor.
        EXPECT_EQ(root->link.prev, &expected.back()->link);  // the new last one
        EXPECT_EQ(qt::objects(other), others);
        EXPECT_TRUE(qt::wellFormed(root.get()));
        // Two roots and three blocks per object: a removal leaves 2 + 3 * (2 + 3) = 17, a refusal
        // all 2 + 3 * 6 = 20.
        EXPECT_EQ(heap.liveBlocks(), 2 + 3 * (expected.size() + others.size()));
    }
}

TEST(DelObjPtr, EmptyListOrNullRootFindsNothing) {
    qt::ObjRoot root, other;
    ObjNode *obj = qelvo_addObjList(other, "A", 0, 0, 0, 0);
    ASSERT_NE(obj, nullptr);
    // The object is alive but linked elsewhere, so an empty list, a null target and a null root
    // each give -1 and leave it in its own list.
    EXPECT_EQ(qelvo_delObjPtr(root, obj), -1);
    EXPECT_EQ(qelvo_delObjPtr(root, nullptr), -1);
    EXPECT_EQ(qelvo_delObjPtr(nullptr, obj), -1);
    EXPECT_EQ(qt::objects(other), std::vector<ObjNode *>{obj});
}

TEST(DelObjPtr, AnEmptiedListReadsAsEmpty) {
    qt::ObjRoot root;
    ObjNode *obj = qelvo_addObjList(root, "A", 0, 0, 0, 0);
    ASSERT_NE(obj, nullptr);
    // The result is -1 for a list with objects and 0 for an empty one. Used directly as a
    // condition it therefore reads as true when the list is not empty.
    EXPECT_EQ(qelvo_isEmptyObj(root), -1);
    EXPECT_EQ(qelvo_delObjPtr(root, obj), 0);
    EXPECT_EQ(qelvo_isEmptyObj(root), 0);
}

// ---- Null pointers -------------------------------------------------------------------

TEST(DelCurObj, NullRootOrNameIsIgnored) {
    qt::ObjRoot root;
    const auto objs = build<ObjFamily>(root, {"A"});
    // Null arguments give the same 0 as a completed deletion, so a caller cannot tell the two
    // apart by the result.
    EXPECT_EQ(qelvo_delCurObj(nullptr, "A", QELVO_OBJ_KIND), 0);
    EXPECT_EQ(qelvo_delCurObj(root, nullptr, QELVO_OBJ_KIND), 0);
    EXPECT_EQ(qt::objects(root), objs);
}

}  // namespace
