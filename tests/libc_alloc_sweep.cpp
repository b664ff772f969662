// The allocation sweep over the C library's own blocks as well: this binary
// defines malloc, calloc, realloc and free, so every allocation made inside a
// library call (the line buffer, stdio's buffers and the FILE, the library's
// own records) is counted, and the n-th of them fails. A load or store then
// either does its whole work or returns -1; never 0 with part of it.
#include <errno.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "qelvo_test.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

// Counting only while armed keeps the test's own allocations out of it.
bool armed = false;
size_t counted = 0;
size_t failAt = 0;

bool failNow() {
    if (!armed || ++counted != failAt) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" void *malloc(size_t size) { return failNow() ? nullptr : __libc_malloc(size); }
extern "C" void *calloc(size_t count, size_t size) { return failNow() ? nullptr : __libc_calloc(count, size); }
extern "C" void *realloc(void *block, size_t size) { return failNow() ? nullptr : __libc_realloc(block, size); }
extern "C" void free(void *block) { __libc_free(block); }

namespace {

// Runs call with the n-th allocation failing; how many it made in all.
template <class Call>
size_t withFailure(size_t n, Call call) {
    counted = 0;
    failAt = n;
    armed = true;
    call();
    armed = false;
    return counted;
}

// Lines long enough that the line buffer grows several times.
std::string sampleFile() {
    std::string file;
    for (int i = 0; i < 5; ++i) {
        file += "Object_" + std::to_string(i) + "=Device." + std::string(50 * i, 'n') + ".\n";
        file += "Value_" + std::to_string(i) + "=" + std::string(20 + 25 * i, 'v') + "\n";
    }
    return file;
}

// No sink: a report would allocate inside the armed window of the test's own
// capture; the seam tests check the texts.
class LibcAllocSweep : public ::testing::Test {
protected:
    qt::LogSettings log_{5, 0};
    qt::TempDir dir_;
};

TEST_F(LibcAllocSweep, ALoadIsWholeOrFails) {
    const std::string path = dir_.file("db");
    const std::string content = sampleFile();
    qt::writeFile(path, content);
    size_t failures = 0;
    for (size_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        qt::ObjRoot root;
        int32_t result = 0;
        const size_t made = withFailure(n, [&] { result = qelvo_loadLocalDB(root, path.c_str()); });
        ASSERT_TRUE(qt::wellFormed(root));
        if (made < n) {
            EXPECT_EQ(result, 0);
            break;
        }
        std::vector<std::string> names = qt::objectNames(root);
        if (result == 0) {
            EXPECT_EQ(names.size(), 5u) << "a load that lost records said it succeeded";
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_LE(names.size(), 5u);
            ++failures;
        }
    }
    EXPECT_GE(failures, 2u) << "the sweep reached too few allocations";
}

TEST_F(LibcAllocSweep, AStoreIsWholeOrLeavesTheOldFile) {
    const std::string path = dir_.file("db");
    const std::string old = "Object_0=Old.\n";
    const std::string content = sampleFile();
    qt::ObjRoot root;
    qt::writeFile(path, content);
    ASSERT_EQ(qelvo_loadLocalDB(root, path.c_str()), 0);
    for (size_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        qt::writeFile(path, old);
        int32_t result = 0;
        const size_t made = withFailure(n, [&] { result = qelvo_storeLocalDB(root, path.c_str()); });
        const std::string now = qt::readFile(path);
        EXPECT_EQ(dir_.entries(), std::vector<std::string>{"db"});
        if (result == 0) {
            EXPECT_EQ(now, content);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(now, old);
        }
        if (made < n) {
            EXPECT_EQ(result, 0);
            break;
        }
    }
}

}  // namespace
