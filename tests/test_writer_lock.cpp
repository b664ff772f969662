// The writers' lock of a local database file and the locked
// read-modify-write over it: concurrent writers of every kind lose nothing,
// a dead writer's lock goes with its process, and a writer that cannot get
// the lock writes nothing.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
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

// Declared at global scope because it names the C library's variable; inside the unnamed namespace
// it would declare a different one. posix_spawnp below takes it as the program's environment.
extern char **environ;

namespace {

const char kObject[] = "Device.Test.";

// The underscore keeps the pairs apart: writer 1, write 12 gives Writer1_12, while writer 11,
// write 2 gives Writer11_2.
std::string paramName(int writer, int write) { return "Writer" + std::to_string(writer) + "_" + std::to_string(write); }
// Derived from the same two numbers, so the final check can tell whose write a parameter holds.
std::string paramValue(int writer, int write) { return std::to_string(writer) + "-" + std::to_string(write); }

// Sets the parameter in kObject, appending the object when it is missing.
bool setParam(ObjNode *root, const std::string &name, const std::string &value) {
    // The edit is tried first and returns 0 on success. If it fails, the object is appended and
    // the edit repeated, so an existing object is not added twice.
    if (qelvo_editNode(root, kObject, name.c_str(), value.c_str(), 0, 0) == 0) return true;
    return qelvo_addObjList(root, kObject, 0, 0, 0, 0) != nullptr &&
           qelvo_editNode(root, kObject, name.c_str(), value.c_str(), 0, 0) == 0;
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing, and a link is told apart
    // from its target.
    return lstat(path.c_str(), &st) == 0;
}

// ---- Kinds of writers ---------------------------------------------------------
// Each writes `count` distinct parameters of one writer number, one locked
// load and store per parameter, in a process of its own; true when every
// write succeeded.

bool writeThroughUpdate(const std::string &path, int writer, int count) {
    // Every parameter takes the lock anew, which gives the other writers a chance to come in
    // between. The wait of up to 120 seconds lets a writer stand in line behind many others.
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
        // O_CREAT lets whichever writer comes first make the lock file. A descriptor opened for
        // reading is enough for flock.
        const int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return false;
        qelvo::ObjectList db;
        // Looked up under the lock, because the first writer creates the database. A missing one
        // is an empty list, as it is for qelvo::update.
        const bool loaded = !exists(path) || db.load(path.c_str());
        // Load, change and store all happen before the close. A load made ahead of the lock could
        // miss another writer's parameter, and the store would then drop it.
        const bool ok =
            loaded && setParam(db.root(), paramName(writer, i), paramValue(writer, i)) && db.store(path.c_str());
        // Closing the one descriptor of this open releases the lock. It comes before the check of
        // ok, so a failed round releases it too.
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
        for (const std::string &word :
             {std::string("set"), path, std::string(kObject), paramName(writer, i), paramValue(writer, i),
              std::string("--create"), std::string("--wait"), std::string("120")})
            words.push_back(word);
        std::vector<char *> argv;
        // The pointers are taken once words is complete, since a later push_back could move the
        // strings. words has to live until execv.
        for (std::string &word : words) argv.push_back(word.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // execv does not search PATH, so the first word must be a path to the program. It
            // returns just on failure, and 127 is the shell's usual status for a command that
            // could not be run.
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        // A tool that was killed by a signal counts as failed, like one with a status other than
        // 0.
        if (qt::waitChild(pid, &status) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    }
    return true;
}
#endif

struct WriterKind {
    const char *name;
    // Returns a bool instead of asserting, because it runs in a child process whose exit status
    // carries the result.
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
    // Three writers of each kind, dealt out by w % kinds. With three kinds there are nine, and
    // writers 0, 3 and 6 are of the first kind. At 30 writes each, the file must end up with 270
    // parameters.
    const int writers = 3 * kinds;
    const int writes = qt::slowTarget() ? 8 : 30;

    // Every child waits at the gate until all are started.
    int gate[2];
    // Nothing is written to this pipe. Its end of file is the signal, and that comes when the last
    // write end is closed.
    ASSERT_EQ(pipe(gate), 0);
    // Flushes before forking, so that no child inherits buffered output that could appear twice.
    fflush(nullptr);
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child that kept its own write end open would wait for itself at the read below.
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(kWriterKinds[w % kinds].write(path, w, writes) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    // Closing the parent's write end opens the gate: the reads in the children return 0 and the
    // writers start together.
    close(gate[1]);
    for (int w = 0; w < writers; ++w) {
        int status = 0;
        ASSERT_EQ(qt::waitChild(children[static_cast<size_t>(w)], &status), children[static_cast<size_t>(w)]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "writer " << w << " (" << kWriterKinds[w % kinds].name << ") failed";
    }

    qt::ObjRoot root;
    ASSERT_EQ(qelvo_loadLocalDB(root, path.c_str()), 0);
    // One object is expected, however many writers found it missing at the start. Two writers both
    // appending it would show here.
    ASSERT_EQ(qt::objectNames(root), std::vector<std::string>{kObject});
    // The total catches surplus or duplicate parameters, and the loop below names each one that is
    // lost or holds a wrong value.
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
        // The child sends one byte through this pipe once it has the lock, so that SetUp does not
        // return earlier.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        holder_ = fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            close(ready[0]);
            // The callback runs with the lock held and the file loaded. It does not return, so the
            // update stays in the middle until the process is killed.
            qelvo::update(path_.c_str(), 0, [&](qelvo::ObjectList &) {
                const char byte = 'x';
                if (write(ready[1], &byte, 1) != 1) _exit(2);
                for (;;) pause();
                // Not reached; it gives the lambda the bool result that update needs.
                return true;
            });
            // Reached when update came back without running the callback to its endless wait,
            // which means the lock was not obtained.
            _exit(1);
        }
        // With the parent's copy closed, a child that ends without sending its byte makes the read
        // return 0 instead of blocking, and the check below then fails.
        close(ready[1]);
        char byte = 0;
        ssize_t got;
        do got = read(ready[0], &byte, 1);
        while (got < 0 && errno == EINTR);
        close(ready[0]);
        ASSERT_EQ(got, 1) << "the holder did not get the lock";
    }
    void TearDown() override {
        // Skipped when nothing was forked or the test has already killed the holder. kill with -1
        // would signal every process it is permitted to.
        if (holder_ > 0) killHolder();
    }
    void killHolder() {
        // SIGKILL cannot be caught, so no code of the holder runs to release the lock; the kernel
        // drops it with the process.
        kill(holder_, SIGKILL);
        int status = 0;
        // Waiting matters beyond reaping: once the child has been collected its descriptors are
        // closed, so a lock attempt with no wait can succeed.
        qt::waitChild(holder_, &status);
        holder_ = -1;
    }

    qt::LogSettings quiet_{0, 0};
    qt::TempDir dir_;
    // Declared after dir_, because members are initialised in order of declaration and this one
    // uses it.
    const std::string path_ = dir_.file("device.db");
    pid_t holder_ = -1;
};

TEST_F(HeldByAnotherWriter, WaitZeroFailsWithEwouldblockAndWritesNothing) {
    const std::string before = qt::readFile(path_);
    qelvo::WriterLock lock(path_.c_str(), 0);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock);
    EXPECT_EQ(lock.error(), EWOULDBLOCK);
    // The path of the lock file is available even when the lock was not obtained.
    EXPECT_EQ(lock.path(), path_ + ".lock");

    bool called = false;
    // The callback would record its call and return true; it must not run at all, and the file
    // must stay as it was.
    EXPECT_FALSE(qelvo::update(path_.c_str(), 0, [&](qelvo::ObjectList &) { return called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(qt::readFile(path_), before);
}

TEST_F(HeldByAnotherWriter, AWaitLastsAtLeastTheGivenTime) {
    // The steady clock does not jump when the system time is set, so the measured wait can be
    // trusted.
    const auto start = std::chrono::steady_clock::now();
    qelvo::WriterLock lock(path_.c_str(), 1);
    EXPECT_EQ(lock.error(), EWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(HeldByAnotherWriter, KillingTheHolderLetsTheNextWriterProceedOnAWholeFile) {
    const std::string before = qt::readFile(path_);
    killHolder();
    EXPECT_EQ(qt::readFile(path_), before);
    // A wait of 0 shows that the dead holder's lock is gone at once, not after a retry.
    EXPECT_TRUE(qelvo::update(path_.c_str(), 0, [](qelvo::ObjectList &db) { return setParam(db.root(), "p", "1"); }));
    // The missing object is appended as number 1, and its parameter carries the same number: p_1.
    // The entries from before stay unchanged.
    EXPECT_EQ(qt::readFile(path_), "Object_0=Device.\nName_0=before\nObject_1=Device.Test.\np_1=1\n");
    EXPECT_TRUE(exists(path_ + ".lock"));
}

// ---- The lock file -------------------------------------------------------------

// Only those who may write the database may open its lock file: flock needs
// no more than a read-only open, so a reader who could open it could keep
// every writer out.
TEST(WriterLock, LockFileGrantsOnlyWhatTheDatabaseGrantsWritersWhateverTheUmask) {
    struct Case {
        const char *name;
        int databaseMode;  // -1: no database
        int lockBefore;    // -1: no lock file yet
        mode_t lockMode;
    };
    // The lock mode follows from the write bits: owner, group and others each get 6 if the
    // database lets them write, and 0 if not. 0644 gives 0600, and 0464 gives 0060, as the owner's
    // 4 has no write bit. Without a database the mode is 0600.
    const Case cases[] = {
        {"no database yet", -1, -1, 0600},
        {"group-writable database", 0660, -1, 0660},
        {"world-readable database", 0644, -1, 0600},
        {"world-writable database", 0666, -1, 0666},
        {"group may write, owner may not", 0464, -1, 0060},
        {"read-only database", 0444, -1, 0000},
        {"existing lock file granting more is narrowed", 0644, 0666, 0600},
        {"existing lock file granting less is put right", 0666, 0600, 0666},
        {"existing lock file, group-writable database", 0664, 0644, 0660},
    };
    // With this mask a file created as 0660 or 0666 would come out as 0600. The rows that expect
    // more therefore pass only if the mode is set apart from the creation.
    const mode_t savedMask = umask(077);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempDir dir;
        const std::string path = dir.file("device.db");
        if (c.databaseMode >= 0) {
            qt::writeFile(path, "");
            // Set with chmod, which ignores the umask that applies when writeFile creates the
            // file.
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.databaseMode)), 0);
        }
        if (c.lockBefore >= 0) {
            qt::writeFile(path + ".lock", "");
            ASSERT_EQ(chmod((path + ".lock").c_str(), static_cast<mode_t>(c.lockBefore)), 0);
        }
        {
            // The lock lives in this block only, so the stat below also shows that releasing it
            // leaves the file in place.
            qelvo::WriterLock lock(path.c_str());
            ASSERT_TRUE(lock.held()) << strerror(lock.error());
            EXPECT_EQ(lock.error(), 0);
        }
        struct stat st;
        ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0) << "the lock file is removed";
        // The mask drops the file type, which st_mode holds along with the permission bits.
        EXPECT_EQ(st.st_mode & 07777, c.lockMode);
        EXPECT_EQ(exists(path), c.databaseMode >= 0) << "taking the lock touched the database";
    }
    // The umask belongs to the whole process and would otherwise affect the tests that follow.
    umask(savedMask);
}

// The attack itself: a user who may only read a 0644 database tries to hold
// its lock, on a lock file a writer made and on one that granted readers
// more before a writer came by.
TEST(WriterLock, AReaderWhoMayNotWriteCannotHoldTheLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the reader as the unprivileged user 65534";
    for (const bool widenedBefore : {false, true}) {
        SCOPED_TRACE(widenedBefore ? "lock file that granted 0644" : "lock file a writer made");
        qt::TempDir dir;
        // Lets the unprivileged user pass through the directory, so that the mode of the lock file
        // is what decides.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = dir.file("device.db");
        qt::writeFile(path, "Object_0=Device.\n");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        if (widenedBefore) {
            qt::writeFile(path + ".lock", "");
            ASSERT_EQ(chmod((path + ".lock").c_str(), 0644), 0);
        }
        {
            // Taken and released again before the reader starts. It puts the lock file's mode in
            // order, and the reader cannot fail merely because somebody holds the lock.
            qelvo::WriterLock writer(path.c_str(), 0);
            ASSERT_TRUE(writer.held());
        }

        fflush(nullptr);
        const pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            // The groups go first and the user last, because after setuid the process may no
            // longer change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            if (access(path.c_str(), R_OK) != 0) _exit(3);  // it may read the database
            const int fd = open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
            // The statuses are inverted on purpose: 0 means that the reader was kept out, by the
            // open or by flock, and 1 that it got the lock.
            _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(qt::waitChild(reader, &status), reader);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the reader took the lock; 2: cannot drop privileges; "
                                             "3: the reader cannot read the database";
        // A writer can still take the lock, so the refusal applies to the reader and not to
        // everyone.
        EXPECT_TRUE(qelvo::WriterLock(path.c_str(), 0).held());
    }
}

// Anything but a regular file at the lock path, or as the database, is
// refused at once whatever the wait; a FIFO would hold the open for ever.
TEST(WriterLock, WhatIsNoRegularFileIsRefusedAtOnce) {
    struct Case {
        const char *name;
        const char *at;  // "lock" or "database"
        // Returns 0 on success, as the system calls used in the rows do.
        int (*make)(const char *path);
    };
    const Case cases[] = {
        {"FIFO as the lock file", "lock", [](const char *p) { return mkfifo(p, 0600); }},
        {"directory as the lock file", "lock", [](const char *p) { return mkdir(p, 0700); }},
        {"dangling link as the lock file", "lock", [](const char *p) { return symlink("elsewhere", p); }},
        {"FIFO as the database", "database", [](const char *p) { return mkfifo(p, 0600); }},
        {"directory as the database", "database", [](const char *p) { return mkdir(p, 0700); }},
    };
    qt::LogSettings quiet(0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempDir dir;
        const std::string path = dir.file("device.db"), lockPath = path + ".lock";
        const bool atLock = strcmp(c.at, "lock") == 0;
        // For a bad lock file the database itself is sound, so the lock path is the sole reason to
        // refuse. For a bad database the path must stay free for make.
        if (atLock) qt::writeFile(path, "Object_0=Device.\n");
        const std::string bad = atLock ? lockPath : path;
        ASSERT_EQ(c.make(bad.c_str()), 0) << strerror(errno);
        const auto start = std::chrono::steady_clock::now();
        {
            // Allowed to wait 30 seconds. The time is checked after both this and the update
            // below, so a full wait in either one would be noticed.
            qelvo::WriterLock lock(path.c_str(), 30);
            EXPECT_FALSE(lock.held());
            EXPECT_EQ(lock.error(), qelvo::WriterLock::kNotRegularFile);
            // path() names the file that was refused, which is the database itself when that is
            // the one of the wrong type.
            EXPECT_EQ(lock.path(), bad);
            EXPECT_STREQ(lock.reason(), "not a regular file");
        }
        bool called = false;
        EXPECT_FALSE(qelvo::update(path.c_str(), 30, [&](qelvo::ObjectList &) { return called = true; }));
        EXPECT_FALSE(called);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the wait was spent";
        if (atLock) {
            EXPECT_EQ(qt::readFile(path), "Object_0=Device.\n");
        }
    }
}

TEST(WriterLock, SymbolicLinksLockTheTargetsLockFile) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> links;  // link, what it points at
        const char *database;                                      // the path given
        const char *lockFile;                                      // where the lock file must be
    };
    const Case cases[] = {
        {"plain file", {}, "real/device.db", "real/device.db.lock"},
        {"absolute link", {{"device.db", "@/real/device.db"}}, "device.db", "real/device.db.lock"},
        {"relative link, resolved in its own directory",
         {{"etc/device.db", "../real/device.db"}},
         "etc/device.db",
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
            // A leading @ stands for the temporary directory, whose name is unknown when the table
            // is written: @/real/device.db becomes that directory followed by /real/device.db.
            // Other targets are kept as relative links.
            const std::string target = to[0] == '@' ? dir.path() + (to + 1) : std::string(to);
            ASSERT_EQ(symlink(target.c_str(), dir.file(link).c_str()), 0);
        }
        const std::string database = dir.file(c.database);
        qelvo::WriterLock lock(database.c_str());
        ASSERT_TRUE(lock.held()) << strerror(lock.error());
        struct stat got, want;
        ASSERT_EQ(stat(dir.file(c.lockFile).c_str(), &want), 0);
        ASSERT_EQ(stat(lock.path(), &got), 0);
        // Compares inodes rather than paths, because the path reached through links may be spelled
        // differently and still name the same file.
        EXPECT_EQ(got.st_ino, want.st_ino);
        // A writer naming the target directly is excluded.
        qelvo::WriterLock other(dir.file(c.lockFile).substr(0, dir.file(c.lockFile).size() - 5).c_str(), 0);
        // The name passed above is the lock file's without its last five characters, .lock, and
        // thus the target itself. Two opens of one file conflict under flock even within a
        // process, so no child is needed here.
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
    // The link loop is made of the two links above, which point at each other. The over-long path
    // is the directory plus a single name of PATH_MAX characters.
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
    // Without a path there is still an empty string to read, not a null pointer.
    EXPECT_STREQ(none.path(), "");
}

// A lock file deleted or replaced between a writer's open and its flock
// (by root replacing an untrusted one, or by hand) leaves that writer
// holding a file nobody else opens: it must notice and lock the file the
// path names now, or two writers get in.
TEST(WriterLock, ALockFileReplacedUnderTheWriterIsTakenAgain) {
    struct Case {
        const char *name;
        void (*change)(const std::string &lockPath);
    };
    const Case cases[] = {
        {"deleted", [](const std::string &p) { unlink(p.c_str()); }},
        {"replaced",
         [](const std::string &p) {
             // Made beside the old file and renamed over it, so the path names a new inode while
             // the writer still holds the old one.
             qt::writeFile(p + ".new", "");
             chmod((p + ".new").c_str(), 0600);
             rename((p + ".new").c_str(), p.c_str());
         }},
    };
    // The hook is a plain function pointer, so its lambda cannot capture; static variables can be
    // used in it without that.
    static int calls;
    static void (*change)(const std::string &);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempDir dir;
        const std::string path = dir.file("device.db");
        calls = 0;
        change = c.change;
        qelvo::detail::afterFlock = [](const char *lockPath) {
            // Acts on the first lock alone. The second attempt then finds the path unchanged and
            // can finish.
            if (calls++ == 0) change(lockPath);
        };
        qelvo::WriterLock lock(path.c_str(), 0);
        // Reset before the first check, since a fatal failure returns from the test and would
        // leave the hook set for later ones.
        qelvo::detail::afterFlock = nullptr;
        ASSERT_TRUE(lock.held()) << lock.reason();
        EXPECT_EQ(calls, 2) << "locked once more after the change";
        // The file the path names now is the one held.
        EXPECT_EQ(qelvo::WriterLock(path.c_str(), 0).error(), EWOULDBLOCK);
    }
}

TEST(WriterLock, MovingHandsTheLockOver) {
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    qelvo::WriterLock first(path.c_str());
    ASSERT_TRUE(first.held());
    qelvo::WriterLock second(std::move(first));
    // The moved-from lock is read on purpose: it must report that it holds nothing, so that one
    // owner remains.
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.held());
    EXPECT_EQ(second.path(), path + ".lock");
    first = std::move(second);
    EXPECT_TRUE(first.held());
    // The lock survived both moves without being released, or this third attempt would get it.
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
    // The file that does not load is the one row where the change does not run. It must be left as
    // it is rather than taken for an empty list and overwritten.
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
            // The list is changed first and the result decided afterwards, so the rows that return
            // false prove that changes already made are thrown away.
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

// A program the change starts (a service restarted from inside the update)
// must not hold the lock once the writer has let it go: O_CLOEXEC alone
// keeps the lock file's descriptor from the program.
TEST(WriterLock, AProgramStartedUnderTheLockDoesNotKeepIt) {
    qt::TempDir dir;
    const std::string path = dir.file("device.db");
    pid_t child = -1;
    ASSERT_TRUE(qelvo::update(path.c_str(), [&](qelvo::ObjectList &db) {
        // argv takes pointers to non-const char, so the words are arrays rather than literals. The
        // program has to outlive the lock check below.
        char program[] = "sleep", seconds[] = "60";
        char *argv[] = {program, seconds, nullptr};
        // Wait for the exec: until then the child shares every descriptor,
        // and an emulator's spawn (qemu-user) returns before it. The pipe's
        // write end is close-on-exec, so its read sees the end at the exec.
        int execed[2];
        if (pipe2(execed, O_CLOEXEC) != 0) return false;
        // posix_spawnp returns an error number and may leave child unspecified on failure, so it
        // is set back to -1 for the check after the update.
        if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) child = -1;
        // The parent's own write end would keep the read below from seeing the end of the pipe.
        close(execed[1]);
        char byte;
        while (read(execed[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(execed[0]);
        return setParam(db.root(), "p", "1");
    }));
    ASSERT_GT(child, 0);
    {
        // The update has returned while the program still sleeps. A flock belongs to the open
        // file, so a descriptor surviving in the program would keep the lock held.
        qelvo::WriterLock lock(path.c_str(), 0);
        EXPECT_TRUE(lock.held()) << "the program started under the lock holds it: " << lock.reason();
    }
    kill(child, SIGKILL);
    // Collects the killed program, so it does not stay behind as a zombie.
    waitpid(child, nullptr, 0);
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
    // The target does not exist yet, so the update has to create the database where the link
    // points.
    ASSERT_EQ(symlink("real/device.db", dir.file("device.db").c_str()), 0);
    ASSERT_TRUE(qelvo::update(dir.file("device.db").c_str(),
                              [](qelvo::ObjectList &db) { return setParam(db.root(), "p", "1"); }));
    struct stat st;
    // lstat looks at the link itself; a store that replaced it with a regular file would fail the
    // next check.
    ASSERT_EQ(lstat(dir.file("device.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(qt::readFile(dir.file("real/device.db")), "Object_0=Device.Test.\np_0=1\n");
    // The lock file lies beside the target and not beside the link, so writers coming by either
    // name meet at the same lock.
    EXPECT_TRUE(exists(dir.file("real/device.db.lock")));
    EXPECT_FALSE(exists(dir.file("device.db.lock")));
}

}  // namespace
