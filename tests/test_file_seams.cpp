// The file calls outside the store's write steps, failed through the file
// seam: the line reader and the close of a load, and the link resolution,
// random source and temporary name of a store; the names the store chooses,
// pinned by known values; and the open flags that alone keep a planted file
// out of a store.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qelvo_sys.h"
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
        {"the line buffer cannot grow, fourth line", 4, ENOMEM, 2, "{qelvo_loadLocalDB}malloc failed\n", {"A.", "B."}},
        {"a read error midway", 3, EIO, 3, readFailed, {"A."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileFaults faults({{Step::kFgets, c.line, qt::Action::kFail, c.error}});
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

// The temporary names the store renamed, for the tests that swap single
// entries of the seam themselves.
std::vector<std::string> renamedFrom;
int recordingRename(const char *from, const char *to) {
    renamedFrom.push_back(from);
    return rename(from, to);
}

// The temporary file's name as the rename saw it, without its directory.
std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Whatever bytes the random source gives, the temporary name keeps its shape:
// the stem, 16 letters or digits, ".tmp".
unsigned char randomByte = 0;
ssize_t constantRandom(void *out, size_t size) {
    memset(out, randomByte, size);
    return static_cast<ssize_t>(size);
}

TEST_F(FileSeams, TheTemporaryNameKeepsItsShapeForEveryRandomByte) {
    qelvo::sys::files.randomBytes = constantRandom;
    qelvo::sys::files.rename = recordingRename;
    renamedFrom.clear();
    const std::regex shape(R"(\.qelvo-[0-9a-f]{8}-[A-Za-z0-9]{16}\.tmp)");
    qt::ObjRoot root;
    ASSERT_NE(qelvo_addObjList(root, "A.", 0, 0, 0, 0), nullptr);
    for (int byte = 0; byte < 256; ++byte) {
        randomByte = static_cast<unsigned char>(byte);
        ASSERT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0) << byte;
        ASSERT_EQ(renamedFrom.size(), static_cast<size_t>(byte + 1));
        EXPECT_TRUE(std::regex_match(baseName(renamedFrom.back()), shape)) << byte << ": " << renamedFrom.back();
    }
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"db"});
}

// The kernel's source gives every byte asked for, and the name is made of
// them: the same bytes given again give the same name, which the fallback
// (mixing in a counter) never would.
std::vector<std::vector<unsigned char>> randomGiven;
ssize_t (*kernelRandom)(void *, size_t) = nullptr;
ssize_t recordingRandom(void *out, size_t size) {
    const ssize_t got = kernelRandom(out, size);
    EXPECT_EQ(got, static_cast<ssize_t>(size)) << "the kernel's source gave fewer bytes than asked";
    if (got > 0) randomGiven.emplace_back(static_cast<unsigned char *>(out), static_cast<unsigned char *>(out) + got);
    return got;
}
ssize_t replayedRandom(void *out, size_t size) {
    if (randomGiven.empty() || randomGiven.front().size() != size) return -1;
    memcpy(out, randomGiven.front().data(), size);
    return static_cast<ssize_t>(size);
}

TEST_F(FileSeams, TheKernelsRandomBytesMakeTheName) {
    kernelRandom = qelvo::sys::files.randomBytes;
    qelvo::sys::files.rename = recordingRename;
    renamedFrom.clear();
    randomGiven.clear();
    qt::ObjRoot root;
    ASSERT_NE(qelvo_addObjList(root, "A.", 0, 0, 0, 0), nullptr);
    qelvo::sys::files.randomBytes = recordingRandom;
    ASSERT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
    ASSERT_EQ(randomGiven.size(), 1u);
    EXPECT_EQ(randomGiven[0].size(), 16u);
    qelvo::sys::files.randomBytes = replayedRandom;
    ASSERT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
    ASSERT_EQ(renamedFrom.size(), 2u);
    EXPECT_EQ(renamedFrom[0], renamedFrom[1]);
}

// The cleanup after a store can fail at each of its steps without failing
// the store; where the new file's lock is taken by a cleaner first, the
// store takes another name.
DIR *noListing(const char *) {
    errno = EMFILE;
    return nullptr;
}
int lockCalls = 0;
int noLocks(int, int) {
    ++lockCalls;
    errno = ENOLCK;
    return -1;
}
int takenOnce(int fd, int operation) {
    if (++lockCalls == 1) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return flock(fd, operation);
}
int noUnlink(const char *) {
    errno = EPERM;
    return -1;
}

TEST_F(FileSeams, TheCleanupNeverFailsTheStore) {
    qelvo::sys::files.rename = recordingRename;
    renamedFrom.clear();
    qt::ObjRoot root;
    ASSERT_NE(qelvo_addObjList(root, "A.", 0, 0, 0, 0), nullptr);
    ASSERT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
    const std::string stale = baseName(renamedFrom.back()).substr(0, 16) + qt::text(16, 'Z') + ".tmp";
    struct Case {
        const char *what;
        void (*install)();
        bool staleRemoved;
        int locks;  // calls of the failing lock: the new file's, each retry's, the stale one's
    };
    const Case cases[] = {
        {"nothing fails", [] {}, true, 0},
        {"the directory cannot be listed", [] { qelvo::sys::files.opendir = noListing; }, false, 0},
        {"no locks on this file system", [] { qelvo::sys::files.flock = noLocks; }, false, 2},
        {"the stale file cannot be removed", [] { qelvo::sys::files.unlink = noUnlink; }, false, 0},
        // The name given up is left to its cleaner; here none exists, and the store's own cleanup takes it.
        {"a cleaner has the new file first", [] { qelvo::sys::files.flock = takenOnce; }, true, 4},
    };
    const qelvo::sys::Files clean = qelvo::sys::files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qelvo::sys::files = clean;
        c.install();
        lockCalls = 0;
        renamedFrom.clear();
        qt::clearSyslog();
        qt::writeFile(dir_.file(stale), "Object_0=Stale.\n");
        EXPECT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
        EXPECT_EQ(qt::readFile(path_), "Object_0=A.\n");
        EXPECT_EQ(dir_.entries(),
                  c.staleRemoved ? std::vector<std::string>{"db"} : (std::vector<std::string>{stale, "db"}));
        EXPECT_TRUE(qt::syslogTexts().empty());
        ASSERT_EQ(renamedFrom.size(), 1u);
        EXPECT_EQ(lockCalls, c.locks);
        std::remove(dir_.file(stale).c_str());
    }
}

// ---- Names the store chooses --------------------------------------------------------

// Another build (an upgrade, or the tool beside an agent of another release)
// must recognise this build's leftovers: the stem is the target's name hashed
// (FNV-1a, high nibble first), pinned here by its known value.
const char kStemOfDb[] = ".qelvo-571cc6c3-";  // of "db"

TEST_F(FileSeams, TheTemporaryNameIsPinnedByKnownValues) {
    const std::string path = dir_.file("config.db");
    const std::string leftover = ".qelvo-7dd819cd-" + qt::text(16, 'Z') + ".tmp";
    qt::writeFile(dir_.file(leftover), "Object_0=Left by another build.\n");
    qelvo::sys::files.randomBytes = constantRandom;
    randomByte = 0;  // the letters' first, 'a'
    qelvo::sys::files.rename = recordingRename;
    renamedFrom.clear();
    qt::ObjRoot root;
    ASSERT_NE(qelvo_addObjList(root, "A.", 0, 0, 0, 0), nullptr);
    ASSERT_EQ(qelvo_storeLocalDB(root, path.c_str()), 0);
    EXPECT_EQ(renamedFrom, std::vector<std::string>{dir_.file(".qelvo-7dd819cd-" + qt::text(16, 'a') + ".tmp")});
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"config.db", "db"})) << "the leftover was not recognised";
}

// The cleanup belongs to a store that succeeded: one whose new file may still
// be undone by a power cut leaves the older leftovers as they are.
TEST_F(FileSeams, AStoreNotSyncedAfterItsRenameLeavesTheLeftovers) {
    const std::string stale = kStemOfDb + qt::text(16, 'Z') + ".tmp";
    qt::writeFile(dir_.file(stale), "Object_0=Stale.\n");
    FileFaults faults({{Step::kFsync, 2}});  // the sync after the rename
    qt::ObjRoot root;
    ASSERT_NE(qelvo_addObjList(root, "A.", 0, 0, 0, 0), nullptr);
    EXPECT_EQ(qelvo_storeLocalDB(root, path_.c_str()), -1);
    EXPECT_EQ(faults.fired(), 1);
    EXPECT_EQ(qt::readFile(path_), "Object_0=A.\n");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{stale, "db"}));
}

// ---- Flags that alone keep a planted file out --------------------------------------

// O_EXCL: a longer file already at the first name the random source gives is
// never written into; the store takes the next name, and the database holds
// exactly the new bytes.
unsigned char nextRandomByte = 0;
ssize_t countingRandom(void *out, size_t size) {
    memset(out, nextRandomByte++, size);
    return static_cast<ssize_t>(size);
}

TEST_F(FileSeams, ANameTakenAlreadyIsNeverWrittenInto) {
    const std::string planted = kStemOfDb + qt::text(16, 'a') + ".tmp";
    qt::writeFile(dir_.file(planted), "Object_0=A planted file, longer than the list.\np_0=1\n");
    qelvo::sys::files.randomBytes = countingRandom;
    nextRandomByte = 0;
    qelvo::sys::files.rename = recordingRename;
    renamedFrom.clear();
    qt::ObjRoot root;
    ASSERT_NE(qelvo_addObjList(root, "A.", 0, 0, 0, 0), nullptr);
    ASSERT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
    EXPECT_EQ(qt::readFile(path_), "Object_0=A.\n");
    EXPECT_EQ(renamedFrom, std::vector<std::string>{dir_.file(kStemOfDb + qt::text(16, 'b') + ".tmp")});
}

// The cleanup checks that a leftover is a regular file, then opens it; what
// takes its place in between is seen through the lstat seam, which here calls
// the leftover a regular file whatever it is. O_NOFOLLOW alone keeps a link
// (and its target) from being taken for the leftover, O_NONBLOCK alone a FIFO
// from holding the store for ever.
std::string seenAsFile;
int (*realLstat)(const char *, struct stat *) = nullptr;
int everythingAFile(const char *path, struct stat *st) {
    const int result = realLstat(path, st);
    if (result == 0 && seenAsFile == path) st->st_mode = S_IFREG | 0600;
    return result;
}

// Opens a FIFO for writing when a test has not ended in time, which frees a
// reader blocked in its open; says whether it had to.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const std::string &fifo)
        : thread_([this, fifo] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_.wait_for(lock, std::chrono::seconds(20), [this] { return finished_; })) return;
              fired_ = true;
              const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) close(fd);
          }) {}
    // True when the watchdog had to free the FIFO's reader.
    bool stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool fired_ = false;
    std::thread thread_;
};

TEST_F(FileSeams, TheCleanupOpensNoLinkAndWaitsForNoFifo) {
    const std::string leftover = dir_.file(kStemOfDb + qt::text(16, 'Z') + ".tmp");
    const std::string target = dir_.file("target");
    struct Case {
        const char *what;
        bool fifo;
    };
    const Case cases[] = {{"a link to an unlocked file", false}, {"a FIFO", true}};
    qt::ObjRoot root;
    ASSERT_NE(qelvo_addObjList(root, "A.", 0, 0, 0, 0), nullptr);
    realLstat = qelvo::sys::files.lstat;
    qelvo::sys::files.lstat = everythingAFile;
    seenAsFile = leftover;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(leftover.c_str(), 0600), 0);
            FifoWatchdog watchdog(leftover);
            EXPECT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
            EXPECT_FALSE(watchdog.stop()) << "the cleanup blocked in the open of a FIFO";
        } else {
            qt::writeFile(target, "Object_0=Target.\n");
            ASSERT_EQ(symlink("target", leftover.c_str()), 0);
            EXPECT_EQ(qelvo_storeLocalDB(root, path_.c_str()), 0);
            EXPECT_EQ(dir_.entries(), (std::vector<std::string>{baseName(leftover), "db", "target"}));
            EXPECT_EQ(qt::readFile(target), "Object_0=Target.\n");
        }
        EXPECT_EQ(qt::readFile(path_), "Object_0=A.\n");
        std::remove(leftover.c_str());
        std::remove(target.c_str());
    }
}

}  // namespace
