// The C++ interface, used the way a C++ agent would: nothing but qelvo.hpp
// (the counting heap only watches for leaks).
#include "qelvo.hpp"

#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

// Copies the object names into owned strings in list order, so a result can still be compared
// after the list has changed.
std::vector<std::string> names(const qelvo::ObjectList &list) {
    std::vector<std::string> out;
    for (ObjNode &obj : list.objects()) out.emplace_back(qelvo::text(obj.name));
    return out;
}

TEST(CppInterface, TypicalRunLeavesNothingBehind) {
    qt::TempDir dir;
    const std::string path = dir.file("agent.db");
    qt::writeFile(path,
                  "Object_0=Device.WiFi.Radio.1.\nEnable_0=true\nChannel_0=6\n"
                  "Object_1=Device.IP.Interface.1.\nIPAddress_1=192.168.1.1\n");
    // Declared before the lists, so it is still counting when their destructors run.
    qt::Heap heap;
    {
        // The lists sit in an inner block so that they are destroyed before the live-block check
        // after it. Checked inside the block, the count would still include their records.
        qelvo::ObjectList list;
        ASSERT_TRUE(list.load(path.c_str()));
        EXPECT_EQ(names(list), (std::vector<std::string>{"Device.WiFi.Radio.1.", "Device.IP.Interface.1."}));

        // Loading drops the numeric suffix of the file's keys: Channel_0=6 becomes the parameter
        // Channel of the object that Object_0 named. The lookup accepts "Radio" as a part of
        // "Device.WiFi.Radio.1.".
        auto channel = list.get("Radio", "Channel");
        ASSERT_TRUE(channel.has_value());
        EXPECT_EQ(channel->view(), "6");
        EXPECT_FALSE(list.get("Radio", "Missing").has_value());

        // set() only changes a parameter that exists. The call for "Missing" returns false and
        // adds nothing, as the full listing further down confirms.
        EXPECT_TRUE(list.set("Radio", "Channel", "11"));
        EXPECT_FALSE(list.set("Radio", "Missing", "x"));
        // edit() adds SubnetMask, which the loaded object did not have. Unlike get() and set()
        // here, it needs the whole object name: the same call without the final dot finds no
        // object.
        EXPECT_TRUE(list.edit("Device.IP.Interface.1.", "SubnetMask", "255.255.255.0"));
        EXPECT_FALSE(list.edit("Device.IP.Interface.1", "SubnetMask", "255.255.255.0"));

        qelvo::ObjectList received;
        // The name is given without its final dot on purpose. The merge must still pair it with
        // "Device.WiFi.Radio.1." and not append a second radio object.
        ObjNode *radio = received.add("Device.WiFi.Radio.1");
        ASSERT_NE(radio, nullptr);
        ASSERT_NE(qelvo::ObjectList::addParam(*radio, "Channel", "1"), nullptr);
        ObjNode *ntp = received.add("Device.Time.");
        ASSERT_NE(ntp, nullptr);
        ASSERT_NE(qelvo::ObjectList::addParam(*ntp, "NTPServer1", "pool.example"), nullptr);
        // Channel goes from 6 in the file to 11 by set() and to 1 here. Enable, which the received
        // list does not mention, stays, and the unknown Device.Time. is appended at the end.
        list.merge(received);

        EXPECT_EQ(names(list),
                  (std::vector<std::string>{"Device.WiFi.Radio.1.", "Device.IP.Interface.1.", "Device.Time."}));
        EXPECT_EQ(list.get("Radio", "Channel")->view(), "1");

        // Flattens the list to name=value texts in walk order, so one comparison covers the order
        // of objects and parameters, the values, and the absence of stray entries.
        std::vector<std::string> seen;
        for (ObjNode &obj : list.objects())
            for (ParamNode &p : qelvo::params(obj))
                seen.push_back(std::string(qelvo::text(p.name)) + "=" + std::string(qelvo::text(p.value)));
        EXPECT_EQ(seen, (std::vector<std::string>{"Enable=true", "Channel=1", "IPAddress=192.168.1.1",
                                                  "SubnetMask=255.255.255.0", "NTPServer1=pool.example"}));

        ASSERT_TRUE(list.store(path.c_str()));
        // A fresh list is loaded from the file just written, so the names compared come from the
        // file and not from records still in memory.
        qelvo::ObjectList again;
        ASSERT_TRUE(again.load(path.c_str()));
        EXPECT_EQ(names(again), names(list));
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(CppInterface, IdentifiersOccurrenceAndRemoval) {
    qt::Heap heap;
    {
        qelvo::ObjectList list;
        // Both objects carry the identifier 5, so only the parameter or an occurrence number can
        // tell them apart.
        ObjNode *a = list.add("A", 1, 5);
        ObjNode *b = list.add("B", 1, 5);
        ASSERT_TRUE(a && b);
        ASSERT_NE(qelvo::ObjectList::addParam(*b, "p", "b-value", 7), nullptr);

        // Without an occurrence the search goes past A, which has no parameter 7, and finds it in
        // B. With one, only that object is looked at: occurrence 1 is A and gives nothing,
        // occurrence 2 is B.
        EXPECT_EQ(list.get(5, 7)->view(), "b-value");
        EXPECT_FALSE(list.get(5, 7, 1).has_value());
        EXPECT_EQ(list.get(5, 7, 2)->view(), "b-value");
        // 5 + 65536 is 65541, whose low 16 bits are again 5. The lookup must compare the full
        // identifier, or it would wrongly find B's parameter.
        EXPECT_FALSE(list.get(5 + 65536, 7).has_value());
        EXPECT_TRUE(list.set(5, 7, "changed"));
        EXPECT_EQ(list.findByParam("p", "changed"), b);

        qelvo::ObjectList other;
        // The move unlinks B from its old list, so the second call finds no B there and returns
        // false.
        EXPECT_TRUE(other.moveFrom(list, "B"));
        EXPECT_FALSE(other.moveFrom(list, "B"));
        EXPECT_EQ(other.objects().size(), 1u);
        // A is the only object left once B has moved, so removing it empties the list.
        EXPECT_TRUE(list.remove(*a));
        EXPECT_TRUE(list.empty());
        // This record is linked in the other list. remove() must refuse it, because releasing it
        // here would leave that list pointing at freed memory.
        ObjNode &moved = *other.objects().begin();
        EXPECT_FALSE(list.remove(moved));
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Removing one parameter name takes every parameter of that name, first,
// middle and last alike, keeps the others in order and gives the records
// back; named() finds by exact name only, holds() by name and value.
TEST(CppInterface, RemoveParamsAndNamed) {
    qt::Heap heap;
    {
        qelvo::ObjectList list;
        ObjNode *obj = list.add("Device.");
        ASSERT_NE(obj, nullptr);
        // Puts x at the head, in the middle and at the tail, so each unlinking position is
        // exercised in one call.
        for (const char *name : {"x", "a", "x", "b", "x"})
            ASSERT_NE(qelvo::ObjectList::addParam(*obj, name, "v"), nullptr);
        // Taken after all five parameters exist; each removed x must then give back exactly one
        // block.
        const size_t blocks = heap.liveBlocks();

        EXPECT_EQ(qelvo::named(list.objects(), "Device."), obj);
        EXPECT_EQ(qelvo::named(list.objects(), "Device"), nullptr);
        EXPECT_TRUE(qelvo::holds(*obj, "a", "v"));
        EXPECT_FALSE(qelvo::holds(*obj, "a", "w"));
        EXPECT_FALSE(qelvo::holds(*obj, "c", "v"));
        EXPECT_EQ(qelvo::removeParams(*obj, "missing"), 0u);
        EXPECT_EQ(qelvo::removeParams(*obj, "x"), 3u);
        EXPECT_EQ(heap.liveBlocks(), blocks - 3);
        EXPECT_EQ(qt::paramNames(obj), (std::vector<std::string>{"a", "b"}));
        // The list is circular, so the last parameter's next link leads back to the list head
        // inside the object. It would point at a released record if removing the final x had not
        // relinked b.
        EXPECT_EQ(qelvo::named(qelvo::params(*obj), "b")->link.next, &obj->paramList);
        EXPECT_TRUE(qt::wellFormed(list.root()));
        // The two calls may run in either order, but each removes one parameter, so the sum is 2
        // both ways.
        EXPECT_EQ(qelvo::removeParams(*obj, "a") + qelvo::removeParams(*obj, "b"), 2u);
        EXPECT_TRUE(qelvo::params(*obj).empty());
        EXPECT_TRUE(qt::wellFormed(list.root()));
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// 0 is a valid oid and paramId: literal identifiers pick the identifier
// overloads, texts of every spelling the name-based ones.
TEST(CppInterface, IdentifierZeroAndNamesChooseTheirOverloads) {
    qt::Heap heap;
    {
        qelvo::ObjectList list;
        ObjNode *obj = list.add("Radio.", 0, 0);
        ASSERT_NE(obj, nullptr);
        ASSERT_NE(qelvo::ObjectList::addParam(*obj, "Channel", "6", 0), nullptr);

        // A literal 0 converts to a null pointer as readily as to an unsigned integer. The
        // overloads must settle this for the identifiers, or the call would be ambiguous or search
        // by null names.
        EXPECT_EQ(list.get(0, 0)->view(), "6");
        EXPECT_TRUE(list.set(0, 0, "7"));
        EXPECT_EQ(list.get(0u, 0u)->view(), "7");

        const std::string piece = "Radio";
        // A writable array decays to char * and not to const char *, which makes it a separate
        // spelling for overload resolution. The calls below also cover c_str(), literals and the
        // record's own name field.
        char param[] = "Channel";
        EXPECT_EQ(list.get(piece.c_str(), param)->view(), "7");
        EXPECT_EQ(list.get("Radio", "Channel")->view(), "7");
        EXPECT_TRUE(list.set(piece.c_str(), "Channel", "8"));
        EXPECT_EQ(list.get(obj->name, "Channel")->view(), "8");
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(CppInterface, MovedFromListsAreEmptyAndSafe) {
    qt::Heap heap;
    {
        qelvo::ObjectList first;
        ASSERT_NE(first.add("A"), nullptr);
        // The records change owner and are not copied, so A is found in the new list and the old
        // one is left without a usable root.
        qelvo::ObjectList second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(first.empty());
        EXPECT_EQ(first.objects().size(), 0u);
        EXPECT_FALSE(first.get("A", "p").has_value());
        EXPECT_FALSE(first.edit("A", "p", "v"));
        // A moved-from list does not start afresh: add() returns null, and the lookups above
        // report nothing found.
        EXPECT_EQ(first.add("B"), nullptr);
        // Neither call has a result to check; the point is that both return when there is no list
        // behind them.
        first.print();
        first.clear();
        EXPECT_EQ(second.objects().size(), 1u);

        qelvo::ObjectList third;
        ASSERT_NE(third.add("C"), nullptr);
        third = std::move(second);  // C is released, A taken over
        EXPECT_EQ(names(third), std::vector<std::string>{"A"});

        // The parameter-only list follows the same rule: the source reads as empty and its one
        // entry is found in the new owner.
        qelvo::ParamList params;
        ASSERT_NE(params.add("p", "1"), nullptr);
        qelvo::ParamList taken(std::move(params));
        EXPECT_TRUE(params.empty());
        EXPECT_EQ(taken.entries().size(), 1u);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(CppInterface, OtherFamiliesOwnTheirRecords) {
    qt::Heap heap;
    {
        qelvo::AttributeList attrs;
        ObjAttrNode *obj = attrs.add("Device.", "web");
        ASSERT_NE(obj, nullptr);
        // The texts all differ, so a value stored in the wrong field would show. The lower bound
        // of -1 checks that the sign survives both storing and copying.
        ASSERT_NE(qelvo::AttributeList::addParam(*obj, "p", "prof", "w", "0-9", "v", -1, 9, 0, 4, 0xFFFFFFFFu),
                  nullptr);
        qelvo::AttributeList copy;
        // Both lists hold their own records afterwards and each releases its own at the end of the
        // block. Shared records would be released twice.
        copy.copyAll(attrs);
        ASSERT_EQ(copy.objects().size(), 1u);
        ParamAttrNode &p = *qelvo::params(*copy.objects().begin()).begin();
        EXPECT_EQ(qelvo::text(p.validVal), "0-9");
        EXPECT_EQ(p.minVal, -1);

        qelvo::AcsList acs;
        AcsObjNode *a = acs.add("Device.", 3, 1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(qelvo::AcsList::addParam(*a, "p", "Subscriber", QELVO_NOTIFY_ACTIVE), nullptr);
        acs.remove("Device.");
        EXPECT_TRUE(acs.empty());

        qelvo::ParamList params, more;
        ASSERT_NE(params.add("p", "1", 3), nullptr);
        more.copyAll(params);
        // Copying a list onto itself must stop at the entries it had at the start: one entry
        // becomes two. A walk that also followed the entries it appends would not end.
        more.copyAll(more);
        EXPECT_EQ(more.entries().size(), 2u);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// The walks and the owned root serve roots that C code made as well.
TEST(CppInterface, WalksAndOwnedRootsOverPlainRoots) {
    qt::Heap heap;
    {
        // The owner creates its root itself, and testing it as a condition tells whether it holds
        // one.
        qelvo::OwnedRoot<ObjNode> owner;
        ASSERT_TRUE(owner);
        ObjNode &root = *owner.root();
        EXPECT_TRUE(qelvo::objects(root).empty());
        qt::addObjects(&root, {{.name = "A.", .params = {{"p", 0, "1"}, {"q", 0, "2"}}}, {.name = "B.", .params = {}}});

        std::vector<std::string> seen;
        for (ObjNode &obj : qelvo::objects(root)) {
            seen.emplace_back(qelvo::text(obj.name));
            for (ParamNode &p : qelvo::params(obj)) seen.emplace_back(qelvo::text(p.name));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"A.", "p", "q", "B."}));
        EXPECT_EQ(qelvo::objects(root).size(), 2u);
        // The root's prev link leads to the last record, which is the second of two here.
        // recordOf() turns that link back into the object containing it, and the walk must reach
        // the same address.
        EXPECT_EQ(&qelvo::recordOf<ObjNode>(*root.link.prev), &*++qelvo::objects(root).begin());

        // After release() the owner no longer frees anything, so the root and its records must be
        // deleted explicitly below or they would show up as live blocks.
        ObjNode *released = owner.release();
        EXPECT_FALSE(owner);
        EXPECT_EQ(released, &root);
        EXPECT_EQ(heap.liveBlocks(), 5u);  // the root and four records, still there
        qelvo_delObj(released, QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);

        qelvo::OwnedRoot<ParamNode> only;
        ASSERT_NE(qelvo_paramListOnly(only.root(), "x", 0, "1", 0), nullptr);
        ASSERT_NE(qelvo_paramListOnly(only.root(), "y", 0, "2", 0), nullptr);
        seen.clear();
        for (ParamNode &p : qelvo::entries(*only.root())) seen.emplace_back(qelvo::text(p.value));
        EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));

        // A root on the stack, emptied but kept.
        ObjNode stackRoot{};
        // An empty list is a root linked to itself, so the links must be set before the first
        // append; the zeroed ones from the initialiser are not a valid empty list.
        qelvo_initList(&stackRoot.link);
        EXPECT_EQ(qelvo_isEmptyObj(&stackRoot), 0);
        ASSERT_NE(qelvo_addObjList(&stackRoot, "C.", 0, 0, 0, 0), nullptr);
        // This root is not heap memory, so it must be kept; the mode that includes the root would
        // pass a stack address to the heap's free.
        qelvo_delObj(&stackRoot, QELVO_OBJ_KIND, QELVO_DEL_KEEP_ROOT);
        EXPECT_EQ(stackRoot.link.next, &stackRoot.link);
        EXPECT_EQ(stackRoot.link.prev, &stackRoot.link);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

}  // namespace
