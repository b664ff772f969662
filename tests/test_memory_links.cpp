// The memory wrappers and the intrusive list links the records hang on.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelvo_link.h"
#include "qelvo_test.h"

namespace {

// Takes the size from the caller, so that bytes past a string's first NUL are covered too. A size
// of 0 counts as all zero.
bool allZero(const void *block, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(block);
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

// Leaves a dirty freed block of that size behind, so that an allocation which
// does not clear its block would likely be handed those bytes again.
void dirtyHeap(size_t size) {
    // Goes through the wrappers' own allocation and release, so the freed block comes from the
    // same heap as the one tested afterwards.
    void *block = qelvo_calloc(1, static_cast<uint32_t>(size), "test", __LINE__);
    // ASSERT needs a function returning void, and on failure it leaves this helper but not the
    // test that called it.
    ASSERT_NE(block, nullptr);
    // A non-zero pattern over the whole block, so that stale bytes cannot pass for cleared ones.
    memset(block, 0xA5, size);
    qelvo_free(block, "test", __LINE__);
}

// ---- Memory wrappers --------------------------------------------------------

TEST(MemoryWrappers, AllocationsAreZeroFilled) {
    struct Case {
        const char *what;
        uint32_t count, size;
        // A plain function pointer is enough because neither lambda captures anything.
        void *(*allocate)(uint32_t count, uint32_t size);
    };
    auto viaCalloc = [](uint32_t count, uint32_t size) { return qelvo_calloc(count, size, "test", __LINE__); };
    // This wrapper takes a single size and no file or line, so the two numbers are multiplied
    // here. The largest product in the table is 1 MiB, far from overflowing 32 bits.
    auto viaMalloc = [](uint32_t count, uint32_t size) { return qelvo_malloc(count * size); };
    const Case cases[] = {
        {"calloc 3 x 8", 3, 8, viaCalloc},
        {"calloc 1 x 700", 1, 700, viaCalloc},
        {"calloc 400 x 1", 400, 1, viaCalloc},
        {"malloc 24", 1, 24, viaMalloc},
        {"malloc 1", 1, 1, viaMalloc},
        {"malloc 4000", 1, 4000, viaMalloc},
        {"malloc 1 MiB", 1, 1u << 20, viaMalloc},
    };
    qt::Heap heap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Widened before multiplying. For 3 x 8 this is 24, the number of bytes that the checks
        // below expect to be cleared and counted.
        const size_t bytes = size_t{c.count} * c.size;
        // Has to come right before the allocation under test, and it releases its block again, so
        // the live count of 1 below is the tested block alone.
        dirtyHeap(bytes);
        auto *block = static_cast<unsigned char *>(c.allocate(c.count, c.size));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(allZero(block, bytes));
        EXPECT_EQ(heap.liveBlocks(), 1u);
        // The count is compared with the size asked for, without any rounding up or bookkeeping
        // bytes.
        EXPECT_EQ(heap.liveBytes(), bytes);
        memset(block, 0x5A, bytes);  // the whole block is writable
        EXPECT_EQ(qelvo_free(block, "test", __LINE__), 0);
        // The heap object outlives the loop, so a block left over in one round would spoil the
        // counts of the next.
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST(MemoryWrappers, FreeOfNullDoesNothingAndReturnsZero) {
    qt::Heap heap;
    struct Case {
        const char *file;
        int32_t line;
    };
    // With a null block the file and line must not matter, so they are null, empty, negative and
    // as large as possible.
    const Case cases[] = {{"qelvo_list", 1}, {nullptr, 0}, {"", -1}, {"x", INT32_MAX}};
    for (const Case &c : cases) EXPECT_EQ(qelvo_free(nullptr, c.file, c.line), 0);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(MemoryWrappers, ReallocKeepsContents) {
    struct Case {
        uint32_t from, to;
    };
    // From 0 is a fresh allocation through realloc(NULL, n).
    const Case cases[] = {{0, 1}, {0, 128}, {16, 17}, {100, 100000}, {4096, 1u << 20}, {300, 20}};
    qt::Heap heap;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        void *block = nullptr;
        // For 0 the block stays null, and the comparison loop further down then runs zero times.
        if (c.from != 0) {
            block = qelvo_calloc(1, c.from, "test", __LINE__);
            ASSERT_NE(block, nullptr);
            // The pattern is taken modulo 256: byte 0 is 1, byte 1 is 8 and byte 37 is 260 - 256 =
            // 4. It repeats only after 256 bytes, so contents shifted by less than that are
            // noticed.
            for (uint32_t i = 0; i < c.from; ++i)
                static_cast<unsigned char *>(block)[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        // After a success the old pointer is dead, so the rest of the round uses the result alone.
        auto *grown = static_cast<unsigned char *>(qelvo_realloc(block, c.to, "test", __LINE__));
        ASSERT_NE(grown, nullptr);
        // Compares the part common to both sizes. For 16 to 17 that is bytes 0 to 15; the added
        // byte has no promised content and is not read.
        for (uint32_t i = 0; i < std::min(c.from, c.to); ++i)
            ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
        // Writing to all of the new size shows that the block really has it, not just that the old
        // contents survived.
        memset(grown, 0, c.to);
        // One live block of the new size means that the old one was replaced and not kept beside
        // it.
        EXPECT_EQ(heap.liveBlocks(), 1u);
        EXPECT_EQ(heap.liveBytes(), c.to);
        EXPECT_EQ(qelvo_free(grown, "test", __LINE__), 0);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST(MemoryWrappers, FailedReallocLeavesTheOldBlockWithTheCaller) {
    qt::Heap heap;
    auto *block = static_cast<char *>(qelvo_calloc(1, 32, "test", __LINE__));
    ASSERT_NE(block, nullptr);
    strcpy(block, "still here");
    // Armed after the first allocation, so that the failure hits the realloc and not the calloc
    // that prepares the block.
    heap.failAt(1);
    EXPECT_EQ(qelvo_realloc(block, 64, "test", __LINE__), nullptr);
    // The old pointer may still be read here precisely because the realloc failed.
    EXPECT_STREQ(block, "still here");
    EXPECT_EQ(heap.liveBlocks(), 1u);
    EXPECT_EQ(qelvo_free(block, "test", __LINE__), 0);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// A null result means "failed, the block is still yours"; size 0 must not
// free it behind the caller's back, who then frees the result exactly once.
TEST(MemoryWrappers, ReallocToZeroKeepsABlockForTheCaller) {
    qt::Heap heap;
    // Both ways to size 0: without a block, which is a fresh allocation, and from an existing
    // block of 32 bytes.
    for (uint32_t from : {0u, 32u}) {
        void *block = from != 0 ? qelvo_calloc(1, from, "test", __LINE__) : nullptr;
        // In standard C, realloc with size 0 is left to the implementation and may free the block
        // and return null. The wrapper has to hide that difference, or a caller that takes null
        // for failure would free the block a second time.
        void *shrunk = qelvo_realloc(block, 0, "test", __LINE__);
        ASSERT_NE(shrunk, nullptr);
        EXPECT_EQ(heap.liveBlocks(), 1u);
        EXPECT_EQ(qelvo_free(shrunk, "test", __LINE__), 0);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST(MemoryWrappers, ExhaustedHeapGivesNull) {
    qt::Heap heap;
    // Unlike failAt, used above for a single failure, this keeps failing, so the three calls that
    // follow all meet an exhausted heap.
    heap.failFrom(1);
    EXPECT_EQ(qelvo_calloc(1, 16, "test", __LINE__), nullptr);
    EXPECT_EQ(qelvo_malloc(16), nullptr);
    // A null block makes this a new allocation, the third way to get memory from the wrappers.
    EXPECT_EQ(qelvo_realloc(nullptr, 16, "test", __LINE__), nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// ---- List links -------------------------------------------------------------

// Three parameter records on a stack head; the links are all the list uses.
struct ThreeLinks {
    // The links hold addresses inside this very object. A copy would still point into the
    // original, so the helpers below take it by reference.
    ListLink head;
    ParamNode r[3]{};
    ThreeLinks() {
        // The head has to be linked to itself before the first append, which reads the current
        // tail from it.
        qelvo::listInit(head);
        for (ParamNode &p : r) qelvo::listAddTail(&p.link, &head);
    }
};

// The list from head both ways, as indexes into r (-1: not one of them).
std::vector<int> forward(ThreeLinks &l) {
    std::vector<int> out;
    // The list is a ring, so the walk ends on returning to the head. The limit of 10, well above
    // the three records, ends it as well when broken links form a loop that misses the head.
    for (ListLink *at = l.head.next; at != &l.head && out.size() < 10; at = at->next)
        out.push_back(at == &l.r[0].link ? 0 : at == &l.r[1].link ? 1 : at == &l.r[2].link ? 2 : -1);
    return out;
}

std::vector<int> backward(ThreeLinks &l) {
    std::vector<int> out;
    // Follows the prev links alone, so damage there shows even when the forward walk looks right.
    for (ListLink *at = l.head.prev; at != &l.head && out.size() < 10; at = at->prev)
        out.push_back(at == &l.r[0].link ? 0 : at == &l.r[1].link ? 1 : at == &l.r[2].link ? 2 : -1);
    // Turned round so that one expected order serves both directions.
    std::reverse(out.begin(), out.end());
    return out;
}

TEST(ListLinks, InitGivesAnEmptyHead) {
    // Starts from nulls, so the test passes only if listInit really stores both links.
    ListLink head{nullptr, nullptr};
    qelvo::listInit(head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    EXPECT_TRUE(qelvo::listEmpty(head));
}

TEST(ListLinks, AppendsGoToTheTailInOrder) {
    ThreeLinks l;
    // The four links form a ring of eight pointers, and each of them is checked: a wrong prev
    // would go unnoticed in a forward walk.
    ListLink *const h = &l.head, *const r1 = &l.r[0].link, *const r2 = &l.r[1].link, *const r3 = &l.r[2].link;
    EXPECT_EQ(h->next, r1);
    EXPECT_EQ(r1->next, r2);
    EXPECT_EQ(r2->next, r3);
    EXPECT_EQ(r3->next, h);
    EXPECT_EQ(h->prev, r3);
    EXPECT_EQ(r3->prev, r2);
    EXPECT_EQ(r2->prev, r1);
    EXPECT_EQ(r1->prev, h);
    EXPECT_FALSE(qelvo::listEmpty(l.head));
}

TEST(ListLinks, UnlinkJoinsTheNeighboursAndNullsTheLink) {
    struct Case {
        int removed;
        std::vector<int> left;
    };
    // The first, a middle and the last record. At either end one of the two neighbours is the
    // head, so removing record 0 must make the head point to record 1.
    const Case cases[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "unlinking " << c.removed);
        ThreeLinks l;
        qelvo::listUnlink(&l.r[c.removed].link);
        // Nulls mark the record as being on no list and keep it from leading back into the one it
        // left.
        EXPECT_EQ(l.r[c.removed].link.next, nullptr);
        EXPECT_EQ(l.r[c.removed].link.prev, nullptr);
        EXPECT_EQ(forward(l), c.left);
        EXPECT_EQ(backward(l), c.left);
    }
}

TEST(ListLinks, UnlinkingTheOnlyLinkEmptiesTheHead) {
    ListLink head;
    qelvo::listInit(head);
    ParamNode only{};
    // With one record the head is both its neighbours, so all four pointers cross between the two.
    qelvo::listAddTail(&only.link, &head);
    EXPECT_EQ(head.next, &only.link);
    EXPECT_EQ(head.prev, &only.link);
    EXPECT_EQ(only.link.next, &head);
    EXPECT_EQ(only.link.prev, &head);

    // Joining the neighbours here means joining the head to itself, which is exactly the empty
    // state that listInit makes.
    qelvo::listUnlink(&only.link);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    EXPECT_TRUE(qelvo::listEmpty(head));
    EXPECT_EQ(only.link.next, nullptr);
    EXPECT_EQ(only.link.prev, nullptr);

    // An emptied head takes appends again.
    qelvo::listAddTail(&only.link, &head);
    // Also shows that a record whose links were nulled can be appended again without other
    // preparation.
    EXPECT_EQ(head.next, &only.link);
    EXPECT_EQ(only.link.next, &head);
}

TEST(ListLinks, RecordsAreReachedFromTheirLinks) {
    // One record of each of the six types, since the step from a link back to its record depends
    // on where that type keeps its link. The check compares addresses and reads no contents.
    static ObjNode obj;
    static ObjAttrNode attr;
    static AcsObjNode acs;
    static ParamNode param;
    static ParamAttrNode paramAttr;
    static AcsParamNode acsParam;
    EXPECT_EQ(&qelvo::recordOf<ObjNode>(&obj.link), &obj);
    EXPECT_EQ(&qelvo::recordOf<ObjAttrNode>(&attr.link), &attr);
    EXPECT_EQ(&qelvo::recordOf<AcsObjNode>(&acs.link), &acs);
    EXPECT_EQ(&qelvo::recordOf<ParamNode>(&param.link), &param);
    EXPECT_EQ(&qelvo::recordOf<ParamAttrNode>(&paramAttr.link), &paramAttr);
    EXPECT_EQ(&qelvo::recordOf<AcsParamNode>(&acsParam.link), &acsParam);
}

// An object's paramList, taken as the link of a parameter record, gives the
// object's reserved area: the head is a parameter-shaped record inside it.
template <class Obj, class Param>
void expectObjectFromBothLinks() {
    auto *obj = static_cast<Obj *>(qelvo_calloc(1, sizeof(Obj), "test", __LINE__));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(&qelvo::recordOf<Obj>(&obj->link), obj);
    // Ties two layouts together: the distance from reserved to paramList in the object must equal
    // the distance from the start of the parameter record to its link. Changing either struct
    // alone breaks this. The addresses are compared as char pointers because the types differ.
    EXPECT_EQ(reinterpret_cast<char *>(&qelvo::recordOf<Param>(&obj->paramList)),
              reinterpret_cast<char *>(&obj->reserved));
    qelvo_free(obj, "test", __LINE__);
}

TEST(ListLinks, ObjectReachedFromLinkAndFromParamListIsOneRecord) {
    // The same layout rule holds for each of the three object and parameter pairs.
    expectObjectFromBothLinks<ObjNode, ParamNode>();
    expectObjectFromBothLinks<ObjAttrNode, ParamAttrNode>();
    expectObjectFromBothLinks<AcsObjNode, AcsParamNode>();
}

// ---- Typed walks --------------------------------------------------------------

TEST(ListWalks, RangesVisitRecordsInListOrder) {
    qt::ObjRoot root;
    const std::vector<std::string> names = {"A.", "B.", "C."};
    for (const std::string &n : names) ASSERT_NE(qelvo_addObjList(root, n.c_str(), 0, 0, 0, 0), nullptr);
    // The middle object gets the parameters, so a walk that strayed to a neighbouring object would
    // give a different result.
    ObjNode *b = qt::objects(root)[1];
    for (const char *p : {"p1", "p2"}) ASSERT_NE(qelvo_addParamList(b, p, 0, nullptr, 0), nullptr);

    std::vector<std::string> seen;
    for (ObjNode &o : qelvo::objectsOf(*root.get())) seen.emplace_back(o.name);
    EXPECT_EQ(seen, names);

    seen.clear();
    for (ParamNode &p : qelvo::paramsOf(*b)) seen.emplace_back(p.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"p1", "p2"}));

    seen.clear();
    // The first object has no parameters: its range must be empty, and must not run on into those
    // of the second.
    for (ParamNode &p : qelvo::paramsOf(*qt::objects(root)[0])) seen.emplace_back(p.name);
    EXPECT_TRUE(seen.empty());

    qt::ParamRoot only;
    for (const char *p : {"x", "y", "z"}) ASSERT_NE(qelvo_paramListOnly(only, p, 0, nullptr, 0), nullptr);
    seen.clear();
    // A bare parameter list hangs on a root of its own without an object, hence a separate range
    // function for it.
    for (ParamNode &p : qelvo::entriesOf(*only.get())) seen.emplace_back(p.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(ListWalks, RangesOfTheOtherFamilies) {
    qt::AttrRoot attrs;
    // One object with one parameter in each family is enough to show that the ranges reach the
    // right record types.
    qt::addObjects(attrs, {{.name = "Attr.", .webName = "web", .params = {{"pa", "", "", "", ""}}}});
    qt::AcsRoot acs;
    qt::addObjects(acs, {{.name = "Acs.", .params = {{"pc", ""}}}});

    std::vector<std::string> seen;
    for (ObjAttrNode &o : qelvo::objectsOf(*attrs.get()))
        for (ParamAttrNode &p : qelvo::paramsOf(o)) seen.push_back(std::string(o.name) + p.name);
    for (AcsObjNode &o : qelvo::objectsOf(*acs.get()))
        for (AcsParamNode &p : qelvo::paramsOf(o)) seen.push_back(std::string(o.name) + p.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"Attr.pa", "Acs.pc"}));
}

TEST(ListWalks, ForEachPresentSkipsRecordsAppendedDuringTheWalk) {
    struct Case {
        std::vector<std::string> present;
    };
    // The empty list matters too: nothing is visited, so nothing is appended either.
    const Case cases[] = {{{}}, {{"a"}}, {{"a", "b", "c"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.present.size() << " present");
        qt::ParamRoot list;
        for (const std::string &name : c.present)
            ASSERT_NE(qelvo_paramListOnly(list, name.c_str(), 0, nullptr, 0), nullptr);

        // Every visit appends one more record to the list being walked.
        std::vector<std::string> visited;
        // The end of the walk has to be settled before the first visit. If it followed the list as
        // it grows, every visit would add another record to visit and the walk would not end.
        qelvo::forEachPresent<ParamNode>(list.get()->link, [&](ParamNode &p) {
            visited.emplace_back(p.name);
            const std::string copy = std::string(p.name).append("'");
            // A failing ASSERT leaves just this visit, as it sits in a lambda; the comparison of
            // the whole list below would still catch the missing record.
            ASSERT_NE(qelvo_paramListOnly(list, copy.c_str(), 0, nullptr, 0), nullptr);
        });
        EXPECT_EQ(visited, c.present);

        // The added records stand behind the original ones in the order of the visits: a, b, c
        // becomes a, b, c, a', b', c'.
        std::vector<std::string> expected = c.present, after;
        for (const std::string &name : c.present) expected.push_back(std::string(name).append("'"));
        for (ParamNode *p : qt::records<ParamNode>(list.get()->link)) after.emplace_back(p->name);
        EXPECT_EQ(after, expected);
    }
}

}  // namespace
