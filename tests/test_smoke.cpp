/*
 * Appends an object and a parameter, checks that a 256-character object name is refused with one
 * log entry, and then releases the list.
 */
#include "qelvo_test.h"

TEST(Smoke, AppendReportAndRelease) {
    // Declared outside the inner scope so that it outlives the list and can count blocks after the
    // release.
    qt::Heap heap;
    {
        qt::ObjRoot root;
        ObjNode *obj = qelvo_addObjList(root, "Device.", 1, 2, 3, 4);
        ASSERT_NE(obj, nullptr);
        ASSERT_NE(qelvo_addParamList(obj, "p", 7, "v", 0), nullptr);
        qt::clearSyslog();
        EXPECT_EQ(qelvo_addObjList(root, qt::text(256).c_str(), 0, 0, 0, 0), nullptr);
        ASSERT_EQ(qt::syslogEntries().size(), 1u);
        EXPECT_EQ(qt::withoutLine(qt::syslogEntries()[0].text),
                  "{qelvo_addObjList}Object Name Buffer OverFlow [" + qt::text(256) + "]\n");
        EXPECT_TRUE(qt::wellFormed(root.get()));
        EXPECT_EQ(qt::objectNames(root), std::vector<std::string>{"Device."});
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}
