// Storing from a process that dies, runs out of file size, or runs with
// another umask or user: the file is always either wholly old or wholly new.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "qelvo_sys.h"
#include "qelvo_test.h"

namespace {

using Clock = std::chrono::steady_clock;

void buildList(ObjNode *root, int objects, int params) {
    char name[64], value[64];
    for (int i = 0; i < objects; ++i) {
        snprintf(name, sizeof name, "Device.Service.%d.", i);
        ObjNode *obj = qelvo_addObjList(root, name, 0, 0, 0, 0);
        ASSERT_NE(obj, nullptr);
        for (int j = 0; j < params; ++j) {
            snprintf(name, sizeof name, "Parameter_%d", j);
            snprintf(value, sizeof value, "value-%d-%d", i, j);
            ASSERT_NE(qelvo_addParamList(obj, name, 0, value, 0), nullptr);
        }
    }
}

// Leaves a forked child. Its copies of the lists go first, so that a leak
// checker watching the child finds nothing lost.
[[noreturn]] void leaveChild(int status, std::initializer_list<qt::ObjRoot *> lists) {
    for (qt::ObjRoot *list : lists) qelvo_delObj(list->release(), QELVO_OBJ_KIND, QELVO_DEL_WITH_ROOT);
    _exit(status);
}

struct ChildResult {
    bool exited = false;  // exited normally with status 0
    std::string output;   // what the body returned
};

// Runs body in a forked child and brings back the text it returns; the
// child's own syslog capture starts empty.
ChildResult inChild(const std::function<std::string()> &body, std::initializer_list<qt::ObjRoot *> lists) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        qt::clearSyslog();
        const std::string out = body();
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) leaveChild(2, lists);
            at += static_cast<size_t>(n);
        }
        leaveChild(0, lists);
    }
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    result.exited = qt::waitChild(pid, &status) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// The result of a store followed by the messages it reported.
std::string storeOutcome(ObjNode *root, const std::string &path) {
    std::string out = std::to_string(qelvo_storeLocalDB(root, path.c_str())) + "\n";
    for (const std::string &m : qt::syslogTextsWithoutLines()) out += m;
    return out;
}

std::string writeFailed(const std::string &path) { return "{qelvo_storeLocalDB}Failed to write file : " + path + "\n"; }

std::string openWriteFailed(const std::string &path) {
    return "{qelvo_storeLocalDB}Failed to open file for writing : " + path + "\n";
}

class localdbProcess : public ::testing::Test {
protected:
    void SetUp() override {
        qt::clearSyslog();
        buildList(oldList, 3, 2);
        ASSERT_EQ(qelvo_storeLocalDB(oldList, target.c_str()), 0);
        oldBytes = qt::readFile(target);
    }

    qt::LogSettings log{5, QELVO_LOG_SYSLOG};
    qt::TempDir dir;
    qt::ObjRoot oldList;
    const std::string target = dir.file("config.db");
    std::string oldBytes;
};

// Reads one byte; false at the end of the pipe.
bool readByte(int fd) {
    char byte = 0;
    ssize_t n;
    do n = read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

struct StoreChild {
    pid_t pid;
    int signals;  // one byte when the store ends
};

// Forks a child that stores root at path, and returns once the child is
// about to begin.
StoreChild startStore(qt::ObjRoot &root, const std::string &path, std::initializer_list<qt::ObjRoot *> lists) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The parent may have stopped listening for the end.
        signal(SIGPIPE, SIG_IGN);
        if (write(fds[1], "g", 1) != 1) leaveChild(3, lists);
        const int32_t result = qelvo_storeLocalDB(root, path.c_str());
        const bool told = write(fds[1], "d", 1) == 1;
        static_cast<void>(told);
        leaveChild(result == 0 ? 0 : 1, lists);
    }
    close(fds[1]);
    if (pid > 0) readByte(fds[0]);
    return {pid, fds[0]};
}

bool finishedOrKilled(int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Children store a large list and are killed at random moments while doing
// so. Temporary files of killed children are expected; the target never
// holds anything but the old or the new content.
TEST_F(localdbProcess, KilledStoreLeavesTheOldOrTheNewFile) {
    const bool slow = qt::slowTarget();
    qt::ObjRoot newList;
    buildList(newList, slow ? 1000 : 5000, 20);
    const std::string reference = dir.file("reference.db");
    ASSERT_EQ(qelvo_storeLocalDB(newList, reference.c_str()), 0);
    const std::string newBytes = qt::readFile(reference);
    ASSERT_NE(newBytes, oldBytes);

    // How long a child's whole store takes, from its start to its exit: the
    // middle of three runs, as one slow run would spoil the spread.
    std::vector<Clock::duration> storeTimes;
    for (int i = 0; i < 3; ++i) {
        const StoreChild child = startStore(newList, target, {&newList, &oldList});
        ASSERT_GT(child.pid, 0);
        const Clock::time_point begin = Clock::now();
        EXPECT_TRUE(readByte(child.signals));
        storeTimes.push_back(Clock::now() - begin);
        close(child.signals);
        int status = 0;
        ASSERT_EQ(qt::waitChild(child.pid, &status), child.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(qt::readFile(target), newBytes);
        ASSERT_EQ(qelvo_storeLocalDB(oldList, target.c_str()), 0);
    }

    std::mt19937 rng(0x5eed2024);
    // Moments from the start of the store to somewhat past its usual end.
    std::sort(storeTimes.begin(), storeTimes.end());
    const long long window = std::chrono::duration_cast<std::chrono::nanoseconds>(storeTimes[1]).count();
    std::uniform_int_distribution<long long> delay(0, window + window / 5);
    const auto budget = std::chrono::seconds(3);
    const int maxRounds = slow ? 60 : 300;
    int rounds = 0, keptOld = 0, gotNew = 0, leftovers = 0;
    for (const Clock::time_point start = Clock::now(); rounds < maxRounds && Clock::now() - start < budget; ++rounds) {
        const StoreChild child = startStore(newList, target, {&newList, &oldList});
        ASSERT_GT(child.pid, 0);
        const long long ns = delay(rng);
        const timespec pause = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        nanosleep(&pause, nullptr);
        kill(child.pid, SIGKILL);
        close(child.signals);
        int status = 0;
        ASSERT_EQ(qt::waitChild(child.pid, &status), child.pid);
        ASSERT_TRUE(finishedOrKilled(status)) << "round " << rounds << ": the store failed in the child";

        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << "round " << rounds;
        const std::string now = qt::readFile(target);
        ASSERT_TRUE(now == oldBytes || now == newBytes)
            << "round " << rounds << ", killed after " << ns << " ns: the file holds " << now.size()
            << " bytes, neither the old " << oldBytes.size() << " nor the new " << newBytes.size();
        for (const std::string &name : dir.entries()) {
            if (name == "config.db" || name == "reference.db") continue;
            std::filesystem::remove(dir.file(name));
            ++leftovers;
        }
        if (now == newBytes) {
            ++gotNew;
            ASSERT_EQ(qelvo_storeLocalDB(oldList, target.c_str()), 0);
        } else {
            ++keptOld;
        }
    }
    std::printf(
        "%d rounds (a store takes %lld us): %d kept the old file, %d had the new one, "
        "%d left a temporary file\n",
        rounds, window / 1000, keptOld, gotNew, leftovers);
}

// A writer that stops inside its store, after its first write, until told
// to go on: its temporary file exists, open and locked, while it waits.
struct PausedWriter {
    pid_t pid = -1;
    int go = -1;  // a byte written here lets it finish
};

int pauseTold = -1, pauseGo = -1;
ssize_t pausingWrite(int fd, const void *data, size_t size) {
    const ssize_t n = write(fd, data, size);
    if (pauseTold >= 0) {
        const bool told = write(pauseTold, "w", 1) == 1;
        static_cast<void>(told);
        pauseTold = -1;
        readByte(pauseGo);
    }
    return n;
}

PausedWriter startPausedWriter(qt::ObjRoot &root, const std::string &path, std::initializer_list<qt::ObjRoot *> lists) {
    int told[2], go[2];
    if (pipe(told) != 0 || pipe(go) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(told[0]);
        close(go[1]);
        pauseTold = told[1];
        pauseGo = go[0];
        qelvo::sys::files.write = pausingWrite;
        leaveChild(qelvo_storeLocalDB(root, path.c_str()) == 0 ? 0 : 1, lists);
    }
    close(told[1]);
    close(go[0]);
    if (pid > 0) readByte(told[0]);
    close(told[0]);
    return {pid, go[1]};
}

// The store that succeeds removes the temporary files its target's dead
// writers left, and nothing else: not a live writer's (two live writers
// without the lock both finish), not another database's, not a link, FIFO
// or odd name in their place; a load touches none of them.
TEST_F(localdbProcess, AStoreRemovesOnlyTheTemporariesOfItsDeadWriters) {
    qt::ObjRoot newList, liveList;
    buildList(newList, 200, 5);
    buildList(liveList, 4, 1);
    const std::string other = dir.file("other.db");
    ASSERT_EQ(qelvo_storeLocalDB(oldList, other.c_str()), 0);
    const std::initializer_list<qt::ObjRoot *> lists = {&newList, &liveList, &oldList};
    auto temporaries = [&] {
        std::vector<std::string> names = dir.entries();
        std::erase_if(names, [](const std::string &n) { return n == "config.db" || n == "other.db"; });
        return names;
    };
    auto killedWriter = [&](const std::string &path) {
        const PausedWriter w = startPausedWriter(newList, path, lists);
        ASSERT_GT(w.pid, 0);
        kill(w.pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(qt::waitChild(w.pid, &status), w.pid);
        close(w.go);
    };
    killedWriter(target);
    killedWriter(target);
    const std::vector<std::string> deadOnes = temporaries();
    ASSERT_EQ(deadOnes.size(), 2u);
    killedWriter(other);
    std::vector<std::string> kept = temporaries();
    std::erase_if(kept, [&](const std::string &n) { return std::ranges::find(deadOnes, n) != deadOnes.end(); });
    ASSERT_EQ(kept.size(), 1u);
    PausedWriter live[2];
    for (PausedWriter &w : live) {
        std::vector<std::string> before = temporaries();
        w = startPausedWriter(liveList, target, lists);
        ASSERT_GT(w.pid, 0);
        for (const std::string &n : temporaries())
            if (std::ranges::find(before, n) == before.end()) kept.push_back(n);
    }
    ASSERT_EQ(kept.size(), 3u);
    // In the target's names: a link, a FIFO, and names one letter short or long.
    const std::string stem = deadOnes[0].substr(0, 16);
    const std::string planted[] = {stem + qt::text(16, 'L') + ".tmp", stem + qt::text(16, 'F') + ".tmp",
                                   stem + qt::text(15, 's') + ".tmp", stem + qt::text(17, 'l') + ".tmp",
                                   stem + qt::text(15, 's') + "-.tmp"};
    ASSERT_EQ(symlink("config.db", dir.file(planted[0]).c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file(planted[1]).c_str(), 0600), 0);
    for (int i = 2; i < 5; ++i) qt::writeFile(dir.file(planted[i]), "x");
    kept.insert(kept.end(), std::begin(planted), std::end(planted));
    std::ranges::sort(kept);

    std::vector<std::string> all = temporaries();
    qt::ObjRoot loaded;
    ASSERT_EQ(qelvo_loadLocalDB(loaded, target.c_str()), 0);
    EXPECT_EQ(temporaries(), all) << "the load touched a temporary file";

    ASSERT_EQ(qelvo_storeLocalDB(newList, target.c_str()), 0);
    EXPECT_EQ(temporaries(), kept);

    // The live writers go on and finish as if nothing had happened.
    for (PausedWriter &w : live) {
        ASSERT_EQ(write(w.go, "g", 1), 1);
        close(w.go);
        int status = 0;
        ASSERT_EQ(qt::waitChild(w.pid, &status), w.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a live writer's store failed";
    }
    qt::ObjRoot stored;
    ASSERT_EQ(qelvo_loadLocalDB(stored, target.c_str()), 0);
    EXPECT_EQ(qt::objectNames(stored), qt::objectNames(liveList));
    std::vector<std::string> left = temporaries();
    EXPECT_EQ(left.size(), kept.size() - 2) << "the live writers' files were not renamed";
    EXPECT_EQ(qt::readFile(dir.file(planted[2])), "x");
}

// A write that fails part-way (file size limit, SIGXFSZ ignored) fails the
// store, leaves the old file and takes the temporary file away.
TEST_F(localdbProcess, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    qt::ObjRoot newList;
    buildList(newList, 2000, 5);  // about 250 kB, past every limit below
    // No room at all, less than one buffer, and several buffers.
    const rlim_t limits[] = {0, 1000, 100000};
    for (const rlim_t limit : limits) {
        const ChildResult child = inChild(
            [&] {
                struct rlimit rl {};
                getrlimit(RLIMIT_FSIZE, &rl);
                rl.rlim_cur = limit;
                if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return std::string("setrlimit failed");
                signal(SIGXFSZ, SIG_IGN);
                return storeOutcome(newList, target);
            },
            {&newList, &oldList});
        EXPECT_TRUE(child.exited) << limit;
        EXPECT_EQ(child.output, "-1\n" + writeFailed(target)) << limit;
        EXPECT_EQ(qt::readFile(target), oldBytes) << limit;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.db"}) << limit;
    }
}

// A file that replaces nothing gets what fopen would give it.
TEST_F(localdbProcess, NewFileGetsTheModeTheUmaskAllows) {
    const mode_t masks[] = {022, 027, 077, 002, 0};
    for (const mode_t mask : masks) {
        const std::string path = dir.file("new-" + std::to_string(mask) + ".db");
        const ChildResult child = inChild(
            [&] {
                umask(mask);
                return storeOutcome(oldList, path);
            },
            {&oldList});
        EXPECT_TRUE(child.exited) << std::oct << mask;
        EXPECT_EQ(child.output, "0\n") << std::oct << mask;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << std::oct << mask;
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
        EXPECT_EQ(qt::readFile(path), oldBytes) << std::oct << mask;
    }
}

// The rename could replace a file the process may not write; such a file is
// refused as opening it for writing would be.
TEST_F(localdbProcess, FileTheProcessMayNotWriteIsNotReplaced) {
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chown(target.c_str(), user, group), 0);
    qt::ObjRoot newList;
    buildList(newList, 1, 1);
    struct Case {
        mode_t mode;
        bool replaced;
    } cases[] = {{0444, false}, {0400, false}, {0044, false}, {0644, true}, {0200, true}};
    for (const Case &c : cases) {
        ASSERT_EQ(qelvo_storeLocalDB(oldList, target.c_str()), 0);
        ASSERT_EQ(chown(target.c_str(), user, group), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        const ChildResult child = inChild(
            [&] {
                if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0))
                    return std::string("cannot change user");
                return storeOutcome(newList, target);
            },
            {&newList, &oldList});
        if (child.output == "cannot change user") GTEST_SKIP() << child.output;
        EXPECT_TRUE(child.exited) << std::oct << c.mode;
        EXPECT_EQ(child.output, c.replaced ? "0\n" : "-1\n" + openWriteFailed(target)) << std::oct << c.mode;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
        // Read as the test's own user, which may read anything here.
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        EXPECT_EQ(qt::readFile(target) == oldBytes, !c.replaced) << std::oct << c.mode;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.db"}) << std::oct << c.mode;
    }
}

// A replaced file keeps its owner and group where the storing process may
// set them: root keeps both, a member of the file's group keeps the group,
// anyone else gets a file of their own as before. Bits that a write by an
// unprivileged process clears (setuid, setgid) survive too.
TEST_F(localdbProcess, ReplacedFileKeepsItsOwnerAndGroupWherePermitted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to other users";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kUserGroup = 65534, kSharedGroup = 65533;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    qt::ObjRoot newList;
    buildList(newList, 1, 1);
    struct Case {
        const char *what;
        bool asRoot;  // else as kUser, a member of kSharedGroup when member is set
        bool member;
        uid_t owner;  // of the file before
        gid_t group;
        mode_t mode;
        uid_t ownerAfter;
        gid_t groupAfter;
    };
    const Case cases[] = {
        {"root over another user's file", true, false, kUser, kSharedGroup, 0640, kUser, kSharedGroup},
        {"root over another user's setuid file", true, false, kUser, kUserGroup, 04750, kUser, kUserGroup},
        {"a member of the file's group", false, true, 0, kSharedGroup, 0660, kUser, kSharedGroup},
        {"a member, a setgid file", false, true, 0, kSharedGroup, 02770, kUser, kSharedGroup},
        {"neither owner nor member", false, false, 0, kSharedGroup, 0666, kUser, kUserGroup},
        {"the owner, a setuid file", false, false, kUser, kUserGroup, 04750, kUser, kUserGroup},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(qelvo_storeLocalDB(oldList, target.c_str()), 0);
        ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        const ChildResult child = inChild(
            [&] {
                if (!c.asRoot) {
                    const gid_t groups[] = {kSharedGroup};
                    if (setgroups(c.member ? 1 : 0, groups) != 0 || setgid(kUserGroup) != 0 || setuid(kUser) != 0)
                        return std::string("cannot change user");
                }
                return storeOutcome(newList, target);
            },
            {&newList, &oldList});
        if (child.output == "cannot change user") GTEST_SKIP() << child.output;
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.output, "0\n");
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.ownerAfter);
        EXPECT_EQ(st.st_gid, c.groupAfter);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"config.db"});
    }
}

}  // namespace
