// The file calls outside the store's write steps, failed through the file
// seam: the line reader and the close of a load, and the link resolution and
// temporary name of a store.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

using qt::FileFaults;
using qt::Step;

const char kFile[] = "Object_0=A.\na_0=1\nObject_1=B.\nb_1=2\nObject_2=C.\nc_2=3\n";

class FileSeams : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("db");
        qt::writeFile(path_, kFile);
        qt::clearSyslog();
    }

    qt::LogSettings log_{5, QELVO_LOG_SYSLOG};
    qt::TempDir dir_;
    std::string path_;
};

// A line reader that gives up is never the end of the file: the records read
// before it stay, and the report says why.
TEST_F(FileSeams, AFailingLineReaderFailsTheLoad) {
    struct Case {
        const char *what;
        int line;
        int error;
        int priority;
        std::string message;
        std::vector<std::string> objects;
    };
    const std::string readFailed = "{qelvo_loadLocalDB}Failed to read file : " + path_ + "\n";
    const Case cases[] = {
        {"the line buffer cannot grow, first line", 1, ENOMEM, 2, "{qelvo_loadLocalDB}malloc failed\n", {}},
        {"the line buffer cannot grow, fourth line", 4, ENOMEM, 2, "{qelvo_loadLocalDB}malloc failed\n",
         {"A.", "B."}},
        {"a read error midway", 3, EIO, 3, readFailed, {"A."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileFaults faults({{Step::kGetline, c.line, qt::Action::kFail, c.error}});
        qt::clearSyslog();
        qt::ObjRoot root;
        EXPECT_EQ(qelvo_loadLocalDB(root, path_.c_str()), -1);
        EXPECT_EQ(qt::objectNames(root), c.objects);
        EXPECT_EQ(qt::syslogTextsWithoutLines(), std::vector<std::string>{c.message});
        ASSERT_EQ(qt::syslogEntries().size(), 1u);
        EXPECT_EQ(qt::syslogEntries()[0].priority, c.priority);
        EXPECT_TRUE(qt::wellFormed(root));
    }
}

// A read stream that fails to close has given everything already.
TEST_F(FileSeams, AFailedCloseAfterReadingKeepsTheLoad) {
    FileFaults faults({{Step::kFclose, 0}});
    qt::ObjRoot root;
    EXPECT_EQ(qelvo_loadLocalDB(root, path_.c_str()), 0);
    EXPECT_EQ(faults.calls(Step::kFclose), 1);
    EXPECT_EQ(faults.fired(), 1);
    EXPECT_EQ(qt::objectNames(root), (std::vector<std::string>{"A.", "B.", "C."}));
    EXPECT_TRUE(qt::syslogTexts().empty());
}

// Each step of resolving the target that fails refuses the store before a
// file is created; the old file stays.
TEST_F(FileSeams, FailingLinkResolutionRefusesTheStore) {
    const std::string link = dir_.file("link");
    ASSERT_EQ(symlink("db", link.c_str()), 0);
    struct Case {
        const char *what;
        Step step;  // failing with its usual error: EIO, EIO, EACCES
    };
    const Case cases[] = {{"lstat", Step::kLstat}, {"readlink", Step::kReadlink}, {"faccessat", Step::kFaccessat}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileFaults faults({{c.step, 0}});
        qt::clearSyslog();
        qt::ObjRoot root;
        ASSERT_NE(qelvo_addObjList(root, "New.", 0, 0, 0, 0), nullptr);
        EXPECT_EQ(qelvo_storeLocalDB(root, link.c_str()), -1);
        EXPECT_EQ(qt::syslogTextsWithoutLines(),
                  std::vector<std::string>{"{qelvo_storeLocalDB}Failed to open file for writing : " + link + "\n"});
        EXPECT_EQ(qt::readFile(path_), kFile);
        EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"db", "link"}));
    }
}

// Without the kernel's random bytes the temporary names still differ and
// the stores succeed.
TEST_F(FileSeams, StoresWithoutRandomBytes) {
    FileFaults faults({{Step::kRandom, 0}});
    for (int i = 0; i < 3; ++i) {
        const std::string name = "Store" + std::to_string(i) + ".";
        qt::ObjRoot root;
        ASSERT_NE(qelvo_addObjList(root, name.c_str(), 0, 0, 0, 0), nullptr);
        EXPECT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
        EXPECT_EQ(qt::readFile(path_), "Object_0=" + name + "\n");
    }
    EXPECT_EQ(faults.calls(Step::kRandom), 3);
    const std::vector<std::string> &renamedFrom = faults.renamedFrom();
    ASSERT_EQ(renamedFrom.size(), 3u);
    EXPECT_NE(renamedFrom[0], renamedFrom[1]);
    EXPECT_NE(renamedFrom[1], renamedFrom[2]);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"db"});
    EXPECT_TRUE(qt::syslogTexts().empty());
}

}  // namespace
