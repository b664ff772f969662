// Storing through a file layer that fails at a chosen step: every failure
// leaves the old file byte for byte and no temporary file behind; retried and
// partial writes still produce the whole file.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "qelvo_test.h"

namespace {

using qt::Action;
using qt::Fault;
using qt::FileFaults;
using qt::Step;

// A list whose file takes several buffers of 32 KiB.
void fillLarge(ObjNode *root, std::string &expected) {
    for (int i = 0; i < 700; ++i) {
        const std::string name = "Device.Item." + std::to_string(i) + ".";
        ObjNode *obj = qelvo_addObjList(root, name.c_str(), 0, 0, 0, 0);
        expected += "Object_" + std::to_string(i) + "=" + name + "\n";
        for (int j = 0; j < 4; ++j) {
            const std::string param = "Param_" + std::to_string(j);
            const std::string value = qt::text(40 + j, static_cast<char>('a' + j));
            qelvo_addParamList(obj, param.c_str(), 0, value.c_str(), 0);
            expected += param + "_" + std::to_string(i) + "=" + value + "\n";
        }
    }
}

const char kOld[] = "Object_0=Old.\nkept_0=yes\n";

struct Outcome {
    int32_t result;
    std::vector<std::string> reported;
};

// Makes a directory the working one for its scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string &dir) : saved_(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(dir.c_str()), 0); }
    ~WorkingDirectory() {
        EXPECT_EQ(chdir(saved_), 0);
        free(saved_);
    }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

private:
    char *saved_;
};

class StoreFaults : public ::testing::Test {
protected:
    void SetUp() override {
        fillLarge(root_, expected_);
        path_ = dir_.file("db");
    }

    // The same file by a path relative to the working directory, which then
    // holds the temporary file and is the directory synced.
    void useRelativePath() {
        cwd_.emplace(dir_.path());
        path_ = "db";
    }

    // Stores under the plan into dir/db, which holds kOld first when it exists.
    Outcome store(const std::vector<Fault> &plan, bool existing, int *fired = nullptr, int *writes = nullptr) {
        if (existing) {
            qt::writeFile(path(), kOld);
            chmod(path().c_str(), 0640);
        }
        qt::clearSyslog();
        const size_t descriptors = qt::openDescriptors();
        Outcome out;
        {
            FileFaults faults(plan);
            out.result = qelvo_storeLocalDB(root_, path().c_str());
            if (fired != nullptr) *fired = faults.fired();
            if (writes != nullptr) *writes = faults.calls(Step::kWrite);
        }
        EXPECT_EQ(qt::openDescriptors(), descriptors) << "a descriptor was left open";
        out.reported = qt::syslogTextsWithoutLines();
        return out;
    }

    // Stores under each case's plan into a new file and over an existing one
    // (only that, for a step taken only then), by absolute and by relative
    // path; check sees each outcome. Returns how many stores were made.
    template <class Case, class Check>
    int atEveryPoint(const std::vector<Case> &cases, Check check) {
        int points = 0;
        for (const bool relative : {false, true}) {
            if (relative) useRelativePath();
            for (const Case &c : cases) {
                for (const bool existing : {true, false}) {
                    if (c.onlyExisting && !existing) continue;
                    SCOPED_TRACE(std::string(c.name) + (existing ? ", replacing a file" : ", new file") +
                                 (relative ? ", relative path" : ""));
                    int fired = 0;
                    const Outcome out = store(c.plan, existing, &fired);
                    EXPECT_GE(fired, 1) << "the fault was never reached";
                    check(c, out, existing);
                    unlink(path().c_str());
                    ++points;
                }
            }
        }
        return points;
    }

    const std::string &path() const { return path_; }

    qt::TempDir dir_;
    std::string path_;
    std::optional<WorkingDirectory> cwd_;
    qt::ObjRoot root_;
    std::string expected_;
};

// Each step of a store failing, for a list that needs `writes` writes.
struct FailingStep {
    const char *name;
    std::vector<Fault> plan;
    const char *message;
    bool onlyExisting;  // the step is taken only when a file is replaced
};

std::vector<FailingStep> failingSteps(int writes) {
    const char *openFailed = "Failed to open file for writing";
    const char *writeFailed = "Failed to write file";
    return {
        {"temporary file cannot be created", {{Step::kOpenTemp, 1, Action::kFail}}, openFailed, false},
        {"every temporary name is taken", {{Step::kOpenTemp, 0, Action::kClash}}, openFailed, false},
        {"permission bits cannot be set", {{Step::kFchmod, 1, Action::kFail}}, writeFailed, true},
        {"first write", {{Step::kWrite, 1, Action::kFail}}, writeFailed, false},
        {"middle write", {{Step::kWrite, (writes + 1) / 2, Action::kFail}}, writeFailed, false},
        {"last write", {{Step::kWrite, writes, Action::kFail}}, writeFailed, false},
        {"short write, then an error",
         {{Step::kWrite, 2, Action::kShort}, {Step::kWrite, 3, Action::kFail}},
         writeFailed,
         false},
        {"write takes nothing", {{Step::kWrite, 1, Action::kNothing}}, writeFailed, false},
        {"interrupted, then an error",
         {{Step::kWrite, 1, Action::kInterrupt}, {Step::kWrite, 2, Action::kFail}},
         writeFailed,
         false},
        {"sync", {{Step::kFsync, 1, Action::kFail}}, writeFailed, false},
        {"rename", {{Step::kRename, 1, Action::kFail}}, writeFailed, false},
    };
}

TEST_F(StoreFaults, EveryFailingStepLeavesTheOldFile) {
    int writes = 0;
    ASSERT_EQ(store({}, true, nullptr, &writes).result, 0);
    ASSERT_GE(writes, 3) << "the list should need several buffers";
    ASSERT_EQ(qt::readFile(path()), expected_);
    unlink(path().c_str());

    const int points = atEveryPoint(failingSteps(writes), [&](const FailingStep &c, const Outcome &out, bool existing) {
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.reported,
                  std::vector<std::string>{"{qelvo_storeLocalDB}" + std::string(c.message) + " : " + path() + "\n"});
        EXPECT_EQ(qt::syslogEntries().empty() ? 0 : qt::syslogEntries()[0].priority, 3);
        if (existing) {
            EXPECT_EQ(qt::readFile(path()), kOld);
            struct stat st {};
            EXPECT_EQ(stat(path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(dir_.entries(), std::vector<std::string>{"db"});
        } else {
            EXPECT_EQ(dir_.entries(), std::vector<std::string>{});
        }
        EXPECT_TRUE(qt::wellFormed(root_.get()));
    });
    std::printf("store I/O failures: %d failure points\n", points);
}

// A list holding a text that the lines cannot carry is refused with that
// message whichever step fails too, as when the texts were checked before
// the file was touched: the old file stays, and no temporary one.
TEST_F(StoreFaults, ARefusedListIsReportedAsSuchWhicheverStepFails) {
    int writes = 0;
    ASSERT_EQ(store({}, true, nullptr, &writes).result, 0);
    ObjNode *last = qelvo_addObjList(root_, "Last.", 0, 0, 0, 0);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(qelvo_addParamList(last, "bad", 0, "1\n2", 0), nullptr);
    std::vector<FailingStep> cases = failingSteps(writes);
    cases.push_back({"no step", {}, nullptr, false});
    for (const FailingStep &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = store(c.plan, true);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.reported, std::vector<std::string>{
                                    "{qelvo_storeLocalDB}Cannot store [bad] : text not representable in file\n"});
        EXPECT_EQ(qt::readFile(path()), kOld);
        EXPECT_EQ(dir_.entries(), std::vector<std::string>{"db"});
    }
}

// Steps that may go wrong without failing the store: retried or partial
// writes complete the file, and the directory sync comes after the file is
// already in place.
TEST_F(StoreFaults, RecoverableStepsStillStoreTheWholeFile) {
    struct Case {
        const char *name;
        std::vector<Fault> plan;
        bool onlyExisting = false;  // the step is taken only when a file is replaced
    };
    const std::vector<Case> cases = {
        {"write interrupted once", {{Step::kWrite, 1, Action::kInterrupt}}},
        {"several writes interrupted",
         {{Step::kWrite, 1, Action::kInterrupt},
          {Step::kWrite, 3, Action::kInterrupt},
          {Step::kWrite, 5, Action::kInterrupt}}},
        {"every write short", {{Step::kWrite, 0, Action::kShort}}},
        {"temporary name taken once", {{Step::kOpenTemp, 1, Action::kClash}}},
        {"directory cannot be opened", {{Step::kOpenDir, 1, Action::kFail}}},
        {"directory sync fails", {{Step::kFsyncDir, 1, Action::kFail}}},
        {"close after the rename and its sync", {{Step::kClose, 1, Action::kFail}}},
        {"every close fails", {{Step::kClose, 0, Action::kFail}}},
        {"the replaced file cannot be held", {{Step::kOpenHeld, 1, Action::kFail}}, true},
        {"owner and group may not be set", {{Step::kFchown, 0, Action::kFail}}, true},
    };
    atEveryPoint(cases, [&](const Case &, const Outcome &out, bool existing) {
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.reported, std::vector<std::string>{});
        EXPECT_EQ(qt::readFile(path()), expected_);
        struct stat st {};
        EXPECT_EQ(stat(path().c_str(), &st), 0);
        if (existing) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        EXPECT_EQ(dir_.entries(), std::vector<std::string>{"db"});
    });
}

// Once the rename has happened the new file is in place: a failing sync of
// it then fails the store (it may not survive a power cut) with a message of
// its own, never the one that promises the old file.
TEST_F(StoreFaults, AFailedSyncAfterTheRenameSaysTheNewFileIsInPlace) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing a file" : "new file");
        int fired = 0;
        const Outcome out = store({{Step::kFsync, 2, Action::kFail}}, existing, &fired);
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.reported, std::vector<std::string>{
                                    "{qelvo_storeLocalDB}Replaced file but failed to sync it : " + path() + "\n"});
        EXPECT_EQ(qt::readFile(path()), expected_);
        EXPECT_EQ(dir_.entries(), std::vector<std::string>{"db"});
        unlink(path().c_str());
    }
}

// Paths at the length limit: the target itself, or the temporary name beside
// it, would not fit; the store refuses before creating anything.
TEST_F(StoreFaults, PathsThatDoNotFitAreRefused) {
    std::string deep = dir_.path();
    while (deep.size() < PATH_MAX - 20) {
        deep += "/" + qt::text(std::min<size_t>(200, PATH_MAX - 20 - deep.size()), 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
    }
    struct Case {
        const char *name;
        std::string path;
    };
    const Case cases[] = {
        {"longer than a path may be", dir_.path() + "/" + qt::text(PATH_MAX, 'f')},
        {"no room beside it for the temporary name", deep + "/db"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::clearSyslog();
        int fired = 0;
        {
            FileFaults faults;
            EXPECT_EQ(qelvo_storeLocalDB(root_, c.path.c_str()), -1);
            fired = faults.calls(Step::kOpenTemp);
        }
        EXPECT_EQ(fired, 0) << "a file was created";
        EXPECT_EQ(qt::syslogTextsWithoutLines(),
                  std::vector<std::string>{"{qelvo_storeLocalDB}Failed to open file for writing : " + c.path + "\n"});
    }
}

// The directory synced after the rename is the one that holds the file,
// "/" included: its name is not cut to nothing.
TEST_F(StoreFaults, TheFilesOwnDirectoryIsSynced) {
    struct Case {
        const char *what;
        std::string path, directory;
        bool needsRoot;
    };
    const std::string inRoot = "/.qelvo-sync-test-" + std::to_string(getpid()) + ".db";
    const Case cases[] = {
        {"an absolute path", dir_.file("db"), dir_.path(), false},
        {"a bare name", "db", ".", false},
        {"a file directly under /", inRoot, "/", true},
    };
    WorkingDirectory cwd(dir_.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped (needs root to write in /): %s\n", c.what);
            continue;
        }
        int32_t result = -1;
        std::string synced;
        int syncs = 0;
        {
            FileFaults faults;
            result = qelvo_storeLocalDB(root_, c.path.c_str());
            synced = faults.syncedDirectory();
            syncs = faults.calls(Step::kFsyncDir);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(synced, c.directory);
        EXPECT_EQ(syncs, 1);
        EXPECT_EQ(qt::readFile(c.path), expected_);
        unlink(c.path.c_str());
    }
}

}  // namespace
