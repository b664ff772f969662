// The writers' lock of a local database file and the locked
// read-modify-write over it: concurrent writers of every kind lose nothing,
// a dead writer's lock goes with its process, and a writer that cannot get
// the lock writes nothing.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "qelvo.hpp"
#include "qelvo_test.h"

namespace {

const char kObject[] = "Device.Test.";


std::string paramName(int writer, int write) { return "Writer" + std::to_string(writer) + "_" + std::to_string(write); }
std::string paramValue(int writer, int write) { return std::to_string(writer) + "-" + std::to_string(write); }

// Sets the parameter in kObject, appending the object when it is missing.
bool setParam(ObjNode *root, const std::string &name, const std::string &value) {
    if (qelvo_editNode(root, kObject, name.c_str(), value.c_str(), 0, 0) == 0) return true;
    return qelvo_addObjList(root, kObject, 0, 0, 0, 0) != nullptr &&
           qelvo_editNode(root, kObject, name.c_str(), value.c_str(), 0, 0) == 0;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// ---- Kinds of writers ---------------------------------------------------------
// Each writes `count` distinct parameters of one writer number, one locked
// load and store per parameter, in a process of its own; true when every
// write succeeded.

bool writeThroughUpdate(const std::string &path, int writer, int count) {
    for (int i = 0; i < count; ++i) {
        const bool stored = qelvo::update(path.c_str(), 120, [&](qelvo::ObjectList &db) {
            return setParam(db.root(), paramName(writer, i), paramValue(writer, i));
        });
        if (!stored) return false;
    }
    return true;
}

// An agent that follows the protocol as the README states it, with flock
// alone.
bool writeAsAgent(const std::string &path, int writer, int count) {
    const std::string lockPath = path + ".lock";  // the tests' database is no link
    for (int i = 0; i < count; ++i) {
        const int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return false;
        qelvo::ObjectList db;
        const bool loaded = !exists(path) || db.load(path.c_str());
        const bool ok = loaded && setParam(db.root(), paramName(writer, i), paramValue(writer, i)) &&
                        db.store(path.c_str());
        close(fd);
        if (!ok) return false;
    }
    return true;
}

#ifdef QELVO_TOOL_COMMAND
// The qelvo tool, one `qelvo set` per parameter.
bool writeThroughTool(const std::string &path, int writer, int count) {
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> words = QELVO_TOOL_COMMAND;
        for (const std::string &word : {std::string("set"), path, std::string(kObject), paramName(writer, i),
                                        paramValue(writer, i), std::string("--create"), std::string("--wait"),
                                        std::string("120")})
            words.push_back(word);
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (qt::waitChild(pid, &status) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    }
    return true;
}
#endif

struct WriterKind {
    const char *name;
    bool (*write)(const std::string &path, int writer, int count);
};

const WriterKind kWriterKinds[] = {
    {"qelvo::update", writeThroughUpdate},
    {"agent taking flock itself", writeAsAgent},
#ifdef QELVO_TOOL_COMMAND
    {"qelvo set", writeThroughTool},
#endif
};


TEST(WriterLock, ConcurrentWritersOfEveryKindLoseNothing) {
    qt::LogSettings quiet(0, 0);
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    const int kinds = static_cast<int>(std::size(kWriterKinds));
    const int writers = 3 * kinds;
    const int writes = qt::slowTarget() ? 8 : 30;

    // Every child waits at the gate until all are started.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    fflush(nullptr);
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {}
            _exit(kWriterKinds[w % kinds].write(path, w, writes) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (int w = 0; w < writers; ++w) {
        int status = 0;
        ASSERT_EQ(qt::waitChild(children[static_cast<size_t>(w)], &status), children[static_cast<size_t>(w)]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "writer " << w << " (" << kWriterKinds[w % kinds].name << ") failed";
    }

    qt::ObjRoot root;
    ASSERT_EQ(qelvo_loadLocalDB(root, path.c_str()), 0);
    ASSERT_EQ(qt::objectNames(root), std::vector<std::string>{kObject});
    EXPECT_EQ(qt::params(qt::objects(root)[0]).size(), static_cast<size_t>(writers * writes));
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < writes; ++i) {
            char value[QELVO_VALUE_SIZE];
            ASSERT_EQ(qelvo_getValueNameBased(root, kObject, 0, paramName(w, i).c_str(), value), 0)
                << paramName(w, i) << " of a " << kWriterKinds[w % kinds].name << " writer is lost";
            EXPECT_EQ(value, paramValue(w, i));
        }
    }
}

// A child that holds the lock inside qelvo::update, having loaded the file,
// until it is killed.
class HeldByAnotherWriter : public ::testing::Test {
protected:
    void SetUp() override {
        qt::writeFile(path_, "Object_0=Device.\nName_0=before\n");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        holder_ = fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            close(ready[0]);
            qelvo::update(path_.c_str(), 0, [&](qelvo::ObjectList &) {
                const char byte = 'x';
                if (write(ready[1], &byte, 1) != 1) _exit(2);
                for (;;) pause();
                return true;
            });
            _exit(1);
        }
        close(ready[1]);
        char byte = 0;
        ssize_t got;
        do got = read(ready[0], &byte, 1);
        while (got < 0 && errno == EINTR);
        close(ready[0]);
        ASSERT_EQ(got, 1) << "the holder did not get the lock";
    }
    void TearDown() override {
        if (holder_ > 0) killHolder();
    }
    void killHolder() {
        kill(holder_, SIGKILL);
        int status = 0;
        qt::waitChild(holder_, &status);
        holder_ = -1;
    }

    qt::LogSettings quiet_{0, 0};
    qt::TempDir dir_;
    const std::string path_ = dir_.file("device.db");
    pid_t holder_ = -1;
};

TEST_F(HeldByAnotherWriter, WaitZeroFailsWithEwouldblockAndWritesNothing) {
    const std::string before = qt::readFile(path_);
    qelvo::WriterLock lock(path_.c_str(), 0);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock);
    EXPECT_EQ(lock.error(), EWOULDBLOCK);
    EXPECT_EQ(lock.path(), path_ + ".lock");

    bool called = false;
    EXPECT_FALSE(qelvo::update(path_.c_str(), 0, [&](qelvo::ObjectList &) { return called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(qt::readFile(path_), before);
}

TEST_F(HeldByAnotherWriter, AWaitLastsAtLeastTheGivenTime) {
    const auto start = std::chrono::steady_clock::now();
    qelvo::WriterLock lock(path_.c_str(), 1);
    EXPECT_EQ(lock.error(), EWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(HeldByAnotherWriter, KillingTheHolderLetsTheNextWriterProceedOnAWholeFile) {
    const std::string before = qt::readFile(path_);
    killHolder();
    EXPECT_EQ(qt::readFile(path_), before);
    EXPECT_TRUE(qelvo::update(path_.c_str(), 0, [](qelvo::ObjectList &db) { return setParam(db.root(), "p", "1"); }));
    EXPECT_EQ(qt::readFile(path_), "Object_0=Device.\nName_0=before\nObject_1=Device.Test.\np_1=1\n");
    EXPECT_TRUE(exists(path_ + ".lock"));
}

// ---- The lock file -------------------------------------------------------------

TEST(WriterLock, LockFileTakesTheDatabasesPermissionBitsWhateverTheUmask) {
    struct Case {
        const char *name;
        int databaseMode;  // -1: no database
        mode_t lockMode;
    };
    const Case cases[] = {
        {"no database yet", -1, 0600},
        {"group-writable database", 0660, 0660},
        {"world-readable database", 0644, 0644},
        {"read-only database", 0400, 0400},
    };
    const mode_t savedMask = umask(077);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempDir dir;
        const std::string path = dir.file("device.db");
        if (c.databaseMode >= 0) {
            qt::writeFile(path, "");
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.databaseMode)), 0);
        }
        {
            qelvo::WriterLock lock(path.c_str());
            ASSERT_TRUE(lock.held()) << strerror(lock.error());
            EXPECT_EQ(lock.error(), 0);
        }
        struct stat st;
        ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0) << "the lock file is removed";
        EXPECT_EQ(st.st_mode & 07777, c.lockMode);
        EXPECT_EQ(exists(path), c.databaseMode >= 0) << "taking the lock touched the database";
    }
    umask(savedMask);
}

TEST(WriterLock, AnExistingLockFileKeepsItsMode) {
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    qt::writeFile(path, "");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    qt::writeFile(path + ".lock", "");
    ASSERT_EQ(chmod((path + ".lock").c_str(), 0644), 0);
    qelvo::WriterLock lock(path.c_str());
    ASSERT_TRUE(lock.held());
    struct stat st;
    ASSERT_EQ(stat(lock.path(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(WriterLock, SymbolicLinksLockTheTargetsLockFile) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> links;  // link, what it points at
        const char *database;                                       // the path given
        const char *lockFile;                                       // where the lock file must be
    };
    const Case cases[] = {
        {"plain file", {}, "real/device.db", "real/device.db.lock"},
        {"absolute link", {{"device.db", "@/real/device.db"}}, "device.db", "real/device.db.lock"},
        {"relative link, resolved in its own directory", {{"etc/device.db", "../real/device.db"}}, "etc/device.db",
         "real/device.db.lock"},
        {"chain of links", {{"a.db", "etc/b.db"}, {"etc/b.db", "../real/device.db"}}, "a.db", "real/device.db.lock"},
        {"dangling link", {{"device.db", "real/new.db"}}, "device.db", "real/new.db.lock"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("etc").c_str(), 0700), 0);
        qt::writeFile(dir.file("real/device.db"), "Object_0=Device.\n");
        for (const auto &[link, to] : c.links) {
            const std::string target = to[0] == '@' ? dir.path() + (to + 1) : std::string(to);
            ASSERT_EQ(symlink(target.c_str(), dir.file(link).c_str()), 0);
        }
        const std::string database = dir.file(c.database);
        qelvo::WriterLock lock(database.c_str());
        ASSERT_TRUE(lock.held()) << strerror(lock.error());
        struct stat got, want;
        ASSERT_EQ(stat(dir.file(c.lockFile).c_str(), &want), 0);
        ASSERT_EQ(stat(lock.path(), &got), 0);
        EXPECT_EQ(got.st_ino, want.st_ino);
        // A writer naming the target directly is excluded.
        qelvo::WriterLock other(dir.file(c.lockFile).substr(0, dir.file(c.lockFile).size() - 5).c_str(), 0);
        EXPECT_EQ(other.error(), EWOULDBLOCK);
    }
}

TEST(WriterLock, PathsThatCannotBeLockedGiveTheFailingStepsErrno) {
    qt::TempDir dir;
    ASSERT_EQ(symlink("loop-b.db", dir.file("loop-a.db").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.db", dir.file("loop-b.db").c_str()), 0);
    struct Case {
        const char *name;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"empty path", "", ENOENT},
        {"missing directory", dir.file("missing/device.db"), ENOENT},
        {"link loop", dir.file("loop-a.db"), ELOOP},
        {"over-long path", dir.path() + "/" + std::string(PATH_MAX, 'x'), ENAMETOOLONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qelvo::WriterLock lock(c.path.c_str(), 0);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.error(), c.error) << strerror(lock.error());
    }
    qelvo::WriterLock none(nullptr, 0);
    EXPECT_EQ(none.error(), EINVAL);
    EXPECT_STREQ(none.path(), "");
}

TEST(WriterLock, MovingHandsTheLockOver) {
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    qelvo::WriterLock first(path.c_str());
    ASSERT_TRUE(first.held());
    qelvo::WriterLock second(std::move(first));
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.held());
    EXPECT_EQ(second.path(), path + ".lock");
    first = std::move(second);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(qelvo::WriterLock(path.c_str(), 0).error(), EWOULDBLOCK);
}

// ---- qelvo::update -----------------------------------------------------------------

TEST(Update, StoresOnlyWhatAChangeThatSucceededMade) {
    qt::LogSettings quiet(0, 0);
    struct Case {
        const char *name;
        const char *content;  // nullptr: no file
        bool changeSucceeds;
        bool changeRuns;
        bool stores;
        const char *after;  // nullptr: no file
    };
    const Case cases[] = {
        {"missing file is an empty list", nullptr, true, true, true, "Object_0=Device.Test.\np_0=1\n"},
        {"existing file", "Object_0=Device.Test.\nq_0=2\n", true, true, true, "Object_0=Device.Test.\nq_0=2\np_0=1\n"},
        {"change returned false", "Object_0=A.\n", false, true, false, "Object_0=A.\n"},
        {"change returned false on a missing file", nullptr, false, true, false, nullptr},
        {"file that does not load", "Object=A.\n", true, false, false, "Object=A.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempDir dir;
        const std::string path = dir.file("device.db");
        if (c.content != nullptr) qt::writeFile(path, c.content);
        bool ran = false;
        const bool stored = qelvo::update(path.c_str(), [&](qelvo::ObjectList &db) {
            ran = true;
            return setParam(db.root(), "p", "1") && c.changeSucceeds;
        });
        EXPECT_EQ(ran, c.changeRuns);
        EXPECT_EQ(stored, c.stores);
        EXPECT_EQ(exists(path), c.after != nullptr);
        if (c.after != nullptr) {
            EXPECT_EQ(qt::readFile(path), c.after);
        }
    }
}

TEST(Update, AFailedStoreReportsFalseAndLeavesTheFile) {
    qt::LogSettings quiet(0, 0);
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    qt::writeFile(path, "Object_0=A.\n");
    // A value with a newline cannot be stored.
    EXPECT_FALSE(qelvo::update(path.c_str(), [](qelvo::ObjectList &db) { return setParam(db.root(), "p", "1\n2"); }));
    EXPECT_EQ(qt::readFile(path), "Object_0=A.\n");
}

TEST(Update, WorksThroughALinkAndKeepsIt) {
    qt::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real/device.db", dir.file("device.db").c_str()), 0);
    ASSERT_TRUE(qelvo::update(dir.file("device.db").c_str(),
                              [](qelvo::ObjectList &db) { return setParam(db.root(), "p", "1"); }));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("device.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(qt::readFile(dir.file("real/device.db")), "Object_0=Device.Test.\np_0=1\n");
    EXPECT_TRUE(exists(dir.file("real/device.db.lock")));
    EXPECT_FALSE(exists(dir.file("device.db.lock")));
}

}  // namespace
